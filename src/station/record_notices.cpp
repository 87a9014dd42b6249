#include <fmt/format.h>
#include <fmt/ranges.h>
#include <QLabel>
#include <QPointer>
#include <optional>
#include <string>
#include <vector>

#include "device/platform/utf8_path.hpp"
#include "device/record/port_log.hpp"
#include "station/qn708_otp_tool_ui.hpp"
#include "station/station_texts.hpp"

namespace qn708 {

namespace {

// The red label of what could not be written: production record rows, port logs, or both.
// Lives on the UI thread.
struct WriteAlarm {
    QPointer<QLabel> label;
    std::optional<std::string> record;  // the last row's reason
    std::vector<std::string> logs;      // one line per port

    void show() const {
        if (!label)
            return;
        const char* text = !logs.empty()
                               ? (record ? texts::kRecordAndLogNotWritten : texts::kLogNotWritten)
                               : texts::kRecordNotWritten;
        std::vector<std::string> lines;
        if (record)
            lines.push_back(*record);
        lines.insert(lines.end(), logs.begin(), logs.end());
        label->setText(QString::fromUtf8(text));
        label->setToolTip(QString::fromStdString(fmt::format("{}", fmt::join(lines, "\n"))));
        label->show();
    }
};

}  // namespace

void QN708OtpToolUI::show_record_notices() {
    // Shown beside the totals, where the operator looks, without touching any board's own
    // line; the reasons are in the tooltips and, at ERROR or WARNING, on standard error.
    const auto alarm = std::make_shared<WriteAlarm>();
    alarm->label = _record_alarm_label;
    const auto ui = _ui_queue->sender();
    set_port_log_failure_listener([ui, alarm](const PortLogFailure& failure) {
        ui.post([alarm, failure] {
            alarm->logs.push_back(fmt::format("{}: port log {} cannot be written: {}", failure.port,
                                              failure.file, failure.reason));
            alarm->show();
        });
    });
    if (_services.records) {
        _services.records->set_failure_listener([ui, alarm](const std::string& reason) {
            ui.post([alarm, reason] {
                alarm->record = reason;
                alarm->show();
            });
        });
        _services.records->set_redirect_listener(
            [ui, label = QPointer<QLabel>(_record_notice_label)](const RecordRedirect& redirect) {
                ui.post([label, redirect] {
                    if (!label)
                        return;
                    label->setText(QString::fromStdString(fmt::format(
                        "{}{}（{}{}）", texts::kRecordGoesTo, utf8_text(redirect.file.filename()),
                        utf8_text(redirect.passed_over.filename()), texts::kRecordFileUnusable)));
                    label->setToolTip(QString::fromStdString(redirect.reason));
                    label->show();
                });
            });
    }
}

}  // namespace qn708
