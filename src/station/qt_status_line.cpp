/*
 * Brings a job's status changes to a label: set() posts a closure through the sender, and on the
 * UI thread that closure calls show(), which paints the label and starts or stops the blink timer.
 * The last colour is remembered apart from what is painted, so a blinking line can switch between
 * the two.
 */
#include "station/qt_status_line.hpp"

namespace qn708 {

std::shared_ptr<QtStatusLine> QtStatusLine::create(QLabel* label, UiQueue::Sender ui) {
    return std::make_shared<QtStatusLine>(Key{}, label, std::move(ui));
}

void QtStatusLine::set(const std::string& text, const std::string& colour, DropFlag dropped) {
    // The closure shares ownership of this line, so a row removed meanwhile does not leave it
    // dangling. The drop flag is read when the change is applied, not when it is queued.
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
    if (_blink)
        _blink->stop();
    if (!_label)
        return;
    _label->setText(QString::fromStdString(text));
    paint(colour);
    if (_blink_failures && colour == kRed) {
        if (!_blink) {
            // The label is the timer's parent, so deleting the label deletes the timer and turns
            // _blink null.
            _blink = new QTimer(_label);
            _blink->setInterval(500);
            QObject::connect(_blink, &QTimer::timeout, _label, [this] {
                _blink_lit = !_blink_lit;
                paint(_blink_lit ? _colour : std::string());
            });
        }
        _blink_lit = true;
        _blink->start();
    }
}

void QtStatusLine::paint(const std::string& colour) {
    if (!_label)
        return;
    _label->setStyleSheet(
        colour.empty() ? QString() : QStringLiteral("background-color: %1;").arg(shade(colour)));
}

void QtStatusLine::set_blink_failures(bool on) {
    _blink_failures = on;
    // Blinking may have stopped in its unlit half, so the remembered colour is painted back.
    if (!on && _blink) {
        _blink->stop();
        paint(_colour);
    }
}

bool QtStatusLine::blinking() const {
    return _blink && _blink->isActive();
}

QString QtStatusLine::text() const {
    return _label ? _label->text() : QString();
}

}  // namespace qn708
