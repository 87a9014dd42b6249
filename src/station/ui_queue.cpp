/*
 * Carries callables from posting threads to the UI thread through a mutex-guarded list shared by
 * the queue and its senders. A post that finds no wake-up pending sends one: a pipe byte watched
 * by a socket notifier on Unix, a queued call on the application object elsewhere. The wake-up
 * leads to run_pending, which takes the whole list and runs it outside the lock. Senders share
 * ownership of the state, so it can outlive the queue.
 */
#include "station/ui_queue.hpp"

#include <deque>
#include <mutex>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <system_error>
#else
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#endif

namespace qn708 {

struct UiQueue::Shared {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool open = true;
    // A wake-up is on its way; further work rides along with it.
    bool wake_pending = false;
#ifdef Q_OS_UNIX
    int read_fd = -1;
    int write_fd = -1;

    Shared() {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        // Non-blocking reads let the drain loop in Wakeup end once the pipe is empty instead of
        // stalling the UI thread.
        for (int fd : fds) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        read_fd = fds[0];
        write_fd = fds[1];
    }
    ~Shared() {
        if (read_fd >= 0)
            ::close(read_fd);
        if (write_fd >= 0)
            ::close(write_fd);
    }
    void wake() const {
        const char byte = 1;
        // At most one byte is ever unread, so the pipe never fills.
        [[maybe_unused]] const auto written = ::write(write_fd, &byte, 1);
    }
#else
    QPointer<UiQueue> owner;  // read on the UI thread only
    void wake(const std::shared_ptr<Shared>& self) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self->owner)
                    self->owner->run_pending();
            },
            Qt::QueuedConnection);
    }
#endif
};

#ifdef Q_OS_UNIX
class UiQueue::Wakeup {
  public:
    Wakeup(UiQueue& queue, int read_fd) : _notifier(read_fd, QSocketNotifier::Read) {
        // Drains before running: the other order could swallow the byte of a post made after the
        // list was taken and leave its work stranded.
        QObject::connect(&_notifier, &QSocketNotifier::activated, &queue, [&queue, read_fd] {
            char bytes[64];
            while (::read(read_fd, bytes, sizeof bytes) > 0) {
            }
            queue.run_pending();
        });
    }

  private:
    QSocketNotifier _notifier;
};
#else
class UiQueue::Wakeup {};
#endif

UiQueue::UiQueue(QObject* parent) : QObject(parent), _shared(std::make_shared<Shared>()) {
#ifdef Q_OS_UNIX
    _wakeup = std::make_unique<Wakeup>(*this, _shared->read_fd);
#else
    _shared->owner = this;
    _wakeup = std::make_unique<Wakeup>();
#endif
}

UiQueue::~UiQueue() {
    _wakeup.reset();
    // Declared before the lock, so the discarded callables are destroyed after the mutex is
    // released; one whose destructor posts would otherwise deadlock.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(_shared->mutex);
    _shared->open = false;
    dropped.swap(_shared->work);
}

UiQueue::Sender UiQueue::sender() const {
    return Sender(_shared);
}

void UiQueue::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        // Taking the list and clearing the flag under one lock means a later post, even from work
        // in this batch, sends its own wake-up.
        std::lock_guard lock(_shared->mutex);
        batch.swap(_shared->work);
        _shared->wake_pending = false;
    }
    for (auto& work : batch)
        work();
}

void UiQueue::Sender::post(std::function<void()> work) const {
    {
        std::lock_guard lock(_shared->mutex);
        if (!_shared->open)
            return;
        _shared->work.push_back(std::move(work));
        if (_shared->wake_pending)
            return;
        _shared->wake_pending = true;
    }
#ifdef Q_OS_UNIX
    _shared->wake();
#else
    _shared->wake(_shared);
#endif
}

}  // namespace qn708
