#include <fmt/format.h>
#include <QCheckBox>
#include <QPushButton>
#include <algorithm>

#include "process_log.hpp"
#include "qn708_otp_tool_ui.hpp"
#include "qt_status_line.hpp"
#include "station_texts.hpp"

namespace qn708 {

bool QN708OtpToolUI::batch_running() const {
    return _start_btn->text() == QString::fromUtf8(texts::kStop);
}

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
    _process_list.clear();
    for (const auto& port : _serial_listbox) {
        const QCheckBox* check = uart_check_frm(port);
        const int checked = check && check->isChecked() ? 1 : 0;
        say(fmt::format("{} {}", checked, port));
        if (checked)
            start_job(port, uart_info_frm(port));
    }
    if (_process_list.empty()) {
        start_find_devices();
        return;
    }
    say("start btn process done");
    _start_btn->setText(QString::fromUtf8(texts::kStop));
}

void QN708OtpToolUI::stop_batch() {
    for (const auto& job : _process_list) {
        job->force_stop();
        clear_info_label(*job);
    }
    _start_btn->setText(QString::fromUtf8(texts::kStart));
    start_find_devices();
}

void QN708OtpToolUI::start_job(const std::string& port,
                               const std::shared_ptr<StatusLine>& info_label) {
    std::shared_ptr<BaseAction> job;
    try {
        job = get_action(port, info_label);
    } catch (const std::exception& e) {
        root_logger()->error("{}: the programming job could not be created: {}", port, e.what());
    }
    if (job) {
        _process_list.push_back(std::move(job));
        return;
    }
    say(fmt::format("{}: no programming job started", port));
    if (auto line = std::dynamic_pointer_cast<QtStatusLine>(info_label)) {
        line->show(texts::kJobNotCreated, kRed);
    }
}

std::shared_ptr<BaseAction> QN708OtpToolUI::get_action(const std::string& port_name,
                                                       std::shared_ptr<StatusLine> info_label) {
    JobOptions options;
    options.port_name = port_name;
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
    return _services.make_job(std::move(options));
}

void QN708OtpToolUI::action_finish(const std::shared_ptr<BaseAction>& job) {
    _ui_queue->sender().post([this, job] { handle_finish(job); });
}

void QN708OtpToolUI::handle_finish(const std::shared_ptr<BaseAction>& job) {
    // A job the operator stopped has its pending notification dropped with its status
    // changes, so the stop's cleared lines and idle state stay.
    if (job->stopped())
        return;
    if (!auto_restart()) {
        const bool all_finished =
            std::all_of(_process_list.begin(), _process_list.end(),
                        [](const auto& each) { return each->finished.load(); });
        if (!all_finished)
            return;
        _start_btn->setText(QString::fromUtf8(texts::kStart));
        start_find_devices();
        return;
    }
    auto listed = std::find(_process_list.begin(), _process_list.end(), job);
    if (listed == _process_list.end())
        return;
    _process_list.erase(listed);
    // The replacement is made once this notification has been handled, not inside it.
    _ui_queue->sender().post([this, job] { restart_otp(job); });
}

void QN708OtpToolUI::restart_otp(const std::shared_ptr<BaseAction>& job) {
    say("restart otp");
    if (!batch_running())
        return;
    clear_info_label(*job);
    start_job(job->params.port_name, job->params.info_label);
}

void QN708OtpToolUI::clear_info_label(const BaseAction& job) {
    if (auto line = std::dynamic_pointer_cast<QtStatusLine>(job.params.info_label)) {
        line->clear();
    }
}

}  // namespace qn708
