#pragma once

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

#include "station/status/status_line.hpp"
#include "station/ui_queue.hpp"

namespace qn708 {

// A port row's status line: a label showing a text on a background colour. Jobs call set()
// from their own threads; the change is queued to the UI thread and applied there in call
// order, unless the job was stopped by then. Every other member is for the UI thread only.
class QtStatusLine final : public StatusLine, public std::enable_shared_from_this<QtStatusLine> {
  public:
    // Create on the UI thread; the label belongs to its Qt parent and may go away first.
    // Changes from set() reach the UI thread through `ui`.
    static std::shared_ptr<QtStatusLine> create(QLabel* label, UiQueue::Sender ui);

    void set(const std::string& text, const std::string& colour, DropFlag dropped) override;

    // Applies at once: `colour` "" is the port-rows frame's own background.
    void show(const std::string& text, const std::string& colour);
    // Empty text on the frame's background.
    void clear() { show("", ""); }
    // Operator mode: a red line blinks until the line changes (the port's next board starts),
    // so a failed board is hard to miss.
    void set_blink_failures(bool on);
    bool blinking() const;

    QLabel* label() const { return _label; }
    QString text() const;
    const std::string& colour() const { return _colour; }

    struct Key {
        explicit Key() = default;
    };
    QtStatusLine(Key, QLabel* label, UiQueue::Sender ui) : _label(label), _ui(std::move(ui)) {}

  private:
    void paint(const std::string& colour);

    QPointer<QLabel> _label;
    const UiQueue::Sender _ui;
    std::string _colour;
    bool _blink_failures = false;
    QPointer<QTimer> _blink;
    bool _blink_lit = true;
};

}  // namespace qn708
