/*
 * Watches the whole application for dialogs being shown, records their texts and closes them from
 * inside their own event loops. The answer is picked when the dialog is shown but only posted to
 * it, so a click that opens a modal dialog returns by itself with the texts already recorded.
 */
#include "dialog_answers.hpp"

#include <QApplication>
#include <QEvent>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>

namespace qn708::testing {

DialogAnswers::DialogAnswers(std::vector<std::optional<QString>> answers)
    : _answers(answers.begin(), answers.end()) {
    // A filter on the application object sees the events of the widgets in its thread, so no test
    // has to hand over a dialog.
    qApp->installEventFilter(this);
}

DialogAnswers::~DialogAnswers() {
    qApp->removeEventFilter(this);
}

bool DialogAnswers::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show)
        return false;
    // Answered once the dialog's own event loop runs, as a person would.
    if (auto* prompt = qobject_cast<QInputDialog*>(watched)) {
        _prompts.push_back(prompt->labelText().toStdString());
        std::optional<QString> answer;
        if (!_answers.empty()) {
            answer = _answers.front();
            _answers.pop_front();
        }
        QMetaObject::invokeMethod(
            prompt,
            [dialog = QPointer<QInputDialog>(prompt), answer] {
                if (!dialog)
                    return;
                if (!answer) {
                    dialog->reject();
                    return;
                }
                dialog->setTextValue(*answer);
                dialog->accept();
            },
            Qt::QueuedConnection);
    } else if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        _messages.push_back(box->text().toStdString());
        QMetaObject::invokeMethod(
            box,
            [dialog = QPointer<QMessageBox>(box)] {
                if (dialog)
                    dialog->accept();
            },
            Qt::QueuedConnection);
    }
    // False lets the event go on to the dialog, which still has to handle its own showing.
    return false;
}

}  // namespace qn708::testing
