/*
 * Checks an opened order's count file and shows a finding on the red alarm label. check_count()
 * starts the check, and its answer comes through the UI queue to count_checked(), which records it
 * before showing it. A finding counts only while its check is the newest and an order is open.
 */
#include <QLabel>

#include "station/order_mode.hpp"
#include "station/qn708_otp_tool_ui.hpp"
#include "station/station_texts.hpp"

namespace qn708 {

void QN708OtpToolUI::say_count_reset(const std::optional<std::string>& finding) {
    if (!finding) {
        _order_alarm_label->setToolTip(QString());
        _order_alarm_label->hide();
        return;
    }
    _order_alarm_label->setText(QString::fromUtf8(texts::kCountFileReset));
    _order_alarm_label->setToolTip(QString::fromStdString(*finding));
    _order_alarm_label->show();
}

void QN708OtpToolUI::check_count(const OrderMode& mode) {
    _count_check.reset();
    // Raised even for an order the line counts, so a late answer of the previous order's check no
    // longer matches: started as 4, it finds 5 and is dropped.
    const std::uint64_t check = ++_count_check_serial;
    if (!mode.counted_by_file())
        return;
    CountCheck::Asked asked{mode.order().number, mode.count_file_was_there(),
                            mode.countdown().state().programmed, _acts.records_dir()};
    auto found = [this, check, number = asked.number,
                  ui = _ui_queue->sender()](std::optional<std::string> finding) {
        ui.post([this, check, number, finding = std::move(finding)] {
            count_checked(check, number, finding);
        });
    };
    _count_check =
        std::make_unique<CountCheck>(std::move(asked), std::move(found), _count_check_hold);
}

void QN708OtpToolUI::count_checked(std::uint64_t check, const std::string& number,
                                   const std::optional<std::string>& finding) {
    if (check != _count_check_serial || !order() || !finding)
        return;
    _acts.count_file_reset(number, *finding);
    say_count_reset(finding);
}

}  // namespace qn708
