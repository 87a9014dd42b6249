#include <QLabel>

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

}  // namespace qn708
