#include "base_action.hpp"

#include <thread>

#include "port_log.hpp"
#include "process_log.hpp"
#include "serial_error.hpp"

namespace qn708 {

BaseAction::BaseAction(JobOptions options) : params(std::move(options)) {
    init_log();
}

void BaseAction::init_log() {
    try {
        logger =
            take_over_port_logger(params.port_name, params.echo_records ? params.console : nullptr);
    } catch (const LogSetupError& e) {
        _log_error = e.what();
    }
}

void BaseAction::update_info_label(const std::string& text, const std::string& colour) {
    if (_halted || !params.info_label)
        return;
    params.info_label->set(text, colour, _dropped);
}

void BaseAction::force_stop() {
    _halted = true;
    *_dropped = true;
}

void BaseAction::finish() {
    if (_halted)
        return;
    finished = true;
    if (params.finish_cb)
        params.finish_cb(shared_from_this());
}

void BaseAction::spawn(std::function<void()> body) {
    {
        std::lock_guard lock(_threads_mutex);
        ++_threads_running;
    }
    std::thread([self = shared_from_this(), body = std::move(body)] {
        try {
            body();
        } catch (const SerialError&) {
            // A port failure (adapter gone, port closed by a stop) ends the thread quietly;
            // the status line keeps its last text.
        } catch (const std::exception& e) {
            // Kept in the port's own log (which reaches standard error too) where it exists.
            if (self->logger) {
                self->logger->error("job ended: {}", e.what());
            } else {
                root_logger()->error("job on {} ended: {}", self->params.port_name, e.what());
            }
        }
        std::lock_guard lock(self->_threads_mutex);
        --self->_threads_running;
        self->_threads_cv.notify_all();
    }).detach();
}

bool BaseAction::wait_threads_ended(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_threads_mutex);
    return _threads_cv.wait_for(lock, timeout, [this] { return _threads_running == 0; });
}

}  // namespace qn708
