#include <fmt/format.h>
#include <QCheckBox>
#include <QPushButton>
#include <algorithm>

#include "process_log.hpp"
#include "qn708_otp_tool_ui.hpp"
#include "qt_status_line.hpp"
#include "station_texts.hpp"

namespace qn708 {

namespace {

// One job's attempt, as the UI thread follows it: the job once it exists, and whether its
// end has been counted (an attempt ends once).
struct AttemptWatch {
    std::weak_ptr<BaseAction> job;
    bool ended = false;
};

}  // namespace

void QN708OtpToolUI::start_otp() {
    if (batch_running()) {
        stop_batch();
    } else {
        start_batch();
    }
}

void QN708OtpToolUI::start_batch() {
    _config_json.set_flags(need_erase(), need_reboot(), auto_restart());
    // A settings file that cannot be written is reported by save(); the boards still get
    // programmed with the options on screen.
    _config_json.save();
    cancel_find_devices();
    std::vector<std::shared_ptr<BaseAction>> jobs;
    for (const auto& port : _serial_listbox) {
        const QCheckBox* check = uart_check_frm(port);
        const int checked = check && check->isChecked() ? 1 : 0;
        say(fmt::format("{} {}", checked, port));
        if (!checked)
            continue;
        if (auto job = start_job(port, uart_info_frm(port)))
            jobs.push_back(std::move(job));
    }
    _model.start_batch(std::move(jobs));
    if (!_model.running()) {
        start_find_devices();
        return;
    }
    say("start btn process done");
}

void QN708OtpToolUI::stop_batch() {
    _model.stop_batch();
    for (const auto& job : _model.jobs())
        clear_info_label(*job);
    start_find_devices();
}

std::shared_ptr<BaseAction> QN708OtpToolUI::start_job(
    const std::string& port, const std::shared_ptr<StatusLine>& info_label) {
    std::shared_ptr<BaseAction> job;
    try {
        job = get_action(port, info_label);
    } catch (const std::exception& e) {
        root_logger()->error("{}: the programming job could not be created: {}", port, e.what());
    }
    if (job)
        return job;
    say(fmt::format("{}: no programming job started", port));
    if (auto line = std::dynamic_pointer_cast<QtStatusLine>(info_label)) {
        line->show(texts::kJobNotCreated, kRed);
    }
    return nullptr;
}

std::shared_ptr<BaseAction> QN708OtpToolUI::get_action(const std::string& port_name,
                                                       std::shared_ptr<StatusLine> info_label) {
    JobOptions options;
    options.port_name = port_name;
    options.slot = slot_of(port_name);
    options.info_label = std::move(info_label);
    options.baudrate = _selected_baudrate;
    options.need_erase = need_erase();
    options.auto_restart = auto_restart();
    options.need_reboot = need_reboot();
    options.bin_path = _bin_path;
    options.console = _services.console;
    options.records = _services.records;
    // The notification runs on the UI thread behind the job's status changes. The queue
    // belongs to this station, so whatever it runs finds the station alive.
    options.finish_cb = [this, ui = _ui_queue->sender()](const std::shared_ptr<BaseAction>& job) {
        ui.post([this, job] { handle_finish(job); });
    };
    // The end of the board's attempt reaches the counts on the UI thread, in order with the
    // job's status changes and notifications, and is dropped like them once the operator
    // stopped the job.
    auto watch = std::make_shared<AttemptWatch>();
    options.on_state = [this, watch, port_name, ui = _ui_queue->sender()](const JobState& state) {
        if (!state.ended())
            return;
        ui.post([this, watch, port_name, state] {
            const auto job = watch->job.lock();
            if (watch->ended || !job || job->stopped())
                return;
            watch->ended = true;
            _model.board_ended(port_name, state);
        });
    };
    auto job = _services.make_job(std::move(options));
    watch->job = job;
    return job;
}

void QN708OtpToolUI::action_finish(const std::shared_ptr<BaseAction>& job) {
    _ui_queue->sender().post([this, job] { handle_finish(job); });
}

void QN708OtpToolUI::handle_finish(const std::shared_ptr<BaseAction>& job) {
    switch (_model.job_finished(job, auto_restart() != 0)) {
        case AfterFinish::Nothing:
            return;
        case AfterFinish::BatchOver:
            start_find_devices();
            return;
        case AfterFinish::Restart:
            // The replacement is made once this notification has been handled, not inside it.
            _ui_queue->sender().post([this, job] { restart_otp(job); });
            return;
    }
}

void QN708OtpToolUI::restart_otp(const std::shared_ptr<BaseAction>& job) {
    say("restart otp");
    if (!batch_running())
        return;
    clear_info_label(*job);
    if (auto replacement = start_job(job->params.port_name, job->params.info_label))
        _model.add_job(std::move(replacement));
}

void QN708OtpToolUI::clear_info_label(const BaseAction& job) {
    if (auto line = std::dynamic_pointer_cast<QtStatusLine>(job.params.info_label)) {
        line->clear();
    }
}

}  // namespace qn708
