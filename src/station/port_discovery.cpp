#include <QGridLayout>
#include <QTimer>
#include <set>

#include "device/record/process_log.hpp"
#include "station/qn708_otp_tool_ui.hpp"

namespace qn708 {

void QN708OtpToolUI::find_all_devices() {
    const std::size_t before = _uart_check_frm_dict.size();
    find_all_serial_devices();
    _uart_grid->activate();
    // More ports may need a larger window to all show at once.
    if (_uart_check_frm_dict.size() > before)
        fit_window_to_ports();
    start_find_devices();
}

void QN708OtpToolUI::start_find_devices() {
    // start() replaces a pending poll, so at most one is ever pending.
    _find_devices_timer->start();
}

void QN708OtpToolUI::cancel_find_devices() {
    _find_devices_timer->stop();
}

void QN708OtpToolUI::find_all_serial_devices() {
    try {
        if (!_services.find_ports)
            return;
        const auto found = _services.find_ports();
        // No result leaves the rows alone, whereas an empty list removes them all.
        if (!found)
            return;
        // A port listed twice still gets one row and one job.
        _temp_serial.clear();
        std::set<std::string> seen;
        for (const auto& port : *found) {
            if (seen.insert(port).second)
                _temp_serial.push_back(port);
        }
        for (const auto& port : _temp_serial) {
            if (!uart_check_frm(port))
                create_one_uart_frm(port);
        }
        // Collected first, so that removing rows cannot disturb the loop over the dictionary.
        std::vector<std::string> gone;
        for (const auto& [port, check] : _uart_check_frm_dict) {
            if (!seen.contains(port))
                gone.push_back(port);
        }
        for (const auto& port : gone)
            remove_one_uart_frm(port);
        _serial_listbox = _temp_serial;
    } catch (const std::exception& e) {
        root_logger()->error("port scan failed: {}", e.what());
    }
}

}  // namespace qn708
