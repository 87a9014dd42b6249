#include "qt_status_line.hpp"

namespace qn708 {

std::shared_ptr<QtStatusLine> QtStatusLine::create(QLabel* label, UiQueue::Sender ui) {
    return std::make_shared<QtStatusLine>(Key{}, label, std::move(ui));
}

void QtStatusLine::set(const std::string& text, const std::string& colour, DropFlag dropped) {
    _ui.post([self = shared_from_this(), text, colour, dropped = std::move(dropped)] {
        if (dropped && dropped->load())
            return;
        self->show(text, colour);
    });
}

namespace {

// "green" is painted light, as X11 names it, so black text on it stays readable (Qt's
// "green" is the dark web shade).
QString shade(const std::string& colour) {
    if (colour == "green")
        return QStringLiteral("#00ff00");
    return QString::fromStdString(colour);
}

}  // namespace

void QtStatusLine::show(const std::string& text, const std::string& colour) {
    _colour = colour;
    if (!_label)
        return;
    _label->setText(QString::fromStdString(text));
    _label->setStyleSheet(
        colour.empty() ? QString() : QStringLiteral("background-color: %1;").arg(shade(colour)));
}

QString QtStatusLine::text() const {
    return _label ? _label->text() : QString();
}

}  // namespace qn708
