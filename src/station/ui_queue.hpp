#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace qn708 {

// Hands work from any thread to the UI thread, where it runs in the order it was handed over.
// Other threads only touch a mutex-guarded list and a wake-up pipe, never a Qt object, so the
// hand-over is plain to race checkers as well. Work handed over after the queue is gone, or
// not yet run when it goes, is dropped.
class UiQueue final : public QObject {
  public:
    class Sender;

    // On the UI thread.
    explicit UiQueue(QObject* parent);
    ~UiQueue() override;
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    Sender sender() const;
    // Runs everything handed over so far (normally the wake-up does this).
    void run_pending();

  private:
    struct Shared;
    class Wakeup;

    std::shared_ptr<Shared> _shared;
    std::unique_ptr<Wakeup> _wakeup;
};

// What other threads keep to hand work to the UI thread; cheap to copy.
class UiQueue::Sender {
  public:
    void post(std::function<void()> work) const;

  private:
    friend class UiQueue;
    explicit Sender(std::shared_ptr<Shared> shared) : _shared(std::move(shared)) {}
    std::shared_ptr<Shared> _shared;
};

}  // namespace qn708
