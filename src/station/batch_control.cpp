#include <fmt/format.h>
#include <QCheckBox>
#include <QPushButton>
#include <algorithm>

#include "process_log.hpp"
#include "qn708_otp_tool_ui.hpp"
#include "qt_status_line.hpp"
#include "station_texts.hpp"
#include "status_view.hpp"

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
        if (auto job = start_job(port))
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

std::shared_ptr<BaseAction> QN708OtpToolUI::start_job(const std::string& port) {
    const auto line = uart_info_frm(port);
    std::shared_ptr<BaseAction> job;
    try {
        job = get_action(port, line);
    } catch (const std::exception& e) {
        root_logger()->error("{}: the programming job could not be created: {}", port, e.what());
    }
    if (job)
        return job;
    say(fmt::format("{}: no programming job started", port));
    if (line)
        line->show(texts::kJobNotCreated, kRed);
    return nullptr;
}

std::shared_ptr<BaseAction> QN708OtpToolUI::get_action(const std::string& port_name,
                                                       std::shared_ptr<StatusLine> info_label) {
    JobOptions options;
    options.port_name = port_name;
    options.slot = slot_of(port_name);
    options.baudrate = _selected_baudrate;
    options.need_erase = need_erase() != 0;
    options.auto_restart = auto_restart() != 0;
    options.need_reboot = need_reboot() != 0;
    options.bin_path = _bin_path;
    options.console = _services.console;
    options.records = _services.records;
    // The job's events reach the UI thread through the station's queue, in order: its status
    // line, the counts at the end of the board's attempt, and the batch at the job's end.
    // What the job published before the operator stopped it is dropped. The queue belongs to
    // this station, so whatever it runs finds the station alive.
    JobListener show_status;
    if (info_label)
        show_status = show_on_status_line(std::move(info_label), options.stop_flag);
    auto watch = std::make_shared<AttemptWatch>();
    options.on_event = [this, show_status, watch, port_name,
                        ui = _ui_queue->sender()](const JobEvent& event) {
        if (show_status)
            show_status(event);
        if (const auto* ended = std::get_if<AttemptEnded>(&event)) {
            ui.post([this, watch, port_name, ended = *ended] {
                const auto job = watch->job.lock();
                if (watch->ended || !job || job->stopped())
                    return;
                watch->ended = true;
                _model.board_ended(port_name, ended);
            });
        } else if (const auto* end = std::get_if<JobEnded>(&event); end && end->finished) {
            ui.post([this, watch] {
                if (const auto job = watch->job.lock())
                    handle_finish(job);
            });
        }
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
    if (auto replacement = start_job(job->params.port_name))
        _model.add_job(std::move(replacement));
}

void QN708OtpToolUI::clear_info_label(const BaseAction& job) const {
    if (const auto line = uart_info_frm(job.params.port_name))
        line->clear();
}

}  // namespace qn708
