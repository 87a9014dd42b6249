#include <fmt/format.h>
#include <fmt/ranges.h>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <deque>

#include "device/platform/utf8_path.hpp"
#include "device/record/process_log.hpp"
#include "line/client/line_publisher.hpp"
#include "line/client/line_settings.hpp"
#include "station/qn708_otp_tool_ui.hpp"
#include "station/station_texts.hpp"
#include "version/version.hpp"

namespace qn708 {

namespace {
// The TLS files of config.json's "line", a relative path taken from config.json's folder.
line::BrokerTls tls_files(const StationSettings::LineKey& key,
                          const std::filesystem::path& config_folder) {
    const auto path = [&](const std::string& text) -> std::filesystem::path {
        if (text.empty())
            return {};
        const auto given = utf8_path(text);
        return given.is_absolute() ? given : config_folder / given;
    };
    return {path(key.ca_file), path(key.cert_file), path(key.key_file)};
}
}  // namespace

void QN708OtpToolUI::join_line() {
    const auto key = _config_json.line();
    if (!key)
        return;
    try {
        line::LineSettings settings;
        settings.broker = line::parse_broker_url(key->broker);
        settings.station = key->station;
        // The broker's password never stands in config.json: QN708_LINE_PASSWORD, or an
        // owner-only file beside it.
        settings.password =
            line::line_password(_config_json.path().parent_path() / "line-password");
        settings.tls = tls_files(*key, _config_json.path().parent_path());
        settings.program = "qn708-tool";
        settings.version = std::string(kVersionText);
        const auto records = _services.records ? _services.records->directory()
                                               : std::filesystem::current_path() / "Logs";
        _line = std::make_shared<line::LinePublisher>(std::move(settings), records);
    } catch (const std::exception& e) {
        root_logger()->error("config.json \"line\": {}; the station publishes nothing", e.what());
        return;
    }
    if (_services.records) {
        _services.records->set_written_listener(
            [weak = std::weak_ptr<line::LinePublisher>(_line)](const AttemptRecord&) {
                if (const auto line = weak.lock())
                    line->records_written();
            });
    }
    _batch->set_line(_line);
    show_line_notices();
    show_line_state();
    root_logger()->info("publishing to the line at {} as {}", key->broker, key->station);
    if (const auto warning = line::plain_text_warning(line::parse_broker_url(key->broker)))
        root_logger()->warn("config.json \"line\": {}", *warning);
}

void QN708OtpToolUI::show_line_notices() {
    // Each row the line will not take (a file not sent counts its rows), counted beside the
    // totals with the reasons in the tooltip (the latest few); every one is also on standard
    // error.
    struct Notices {
        std::size_t count = 0;
        std::deque<std::string> latest;
    };
    auto notices = std::make_shared<Notices>();
    _line->set_notice_listener(
        [ui = _ui_queue->sender(), notices,
         label = QPointer<QLabel>(_record_notice_label)](const line::RecordNotice& notice) {
            ui.post([notices, label, notice] {
                notices->count += notice.rows;
                notices->latest.push_back(notice.text);
                if (notices->latest.size() > 10)
                    notices->latest.pop_front();
                if (!label)
                    return;
                label->setText(QString::fromStdString(texts::kLineRowsNotTaken +
                                                      std::to_string(notices->count)));
                label->setToolTip(
                    QString::fromStdString(fmt::format("{}", fmt::join(notices->latest, "\n"))));
                label->show();
            });
        });
}

void QN708OtpToolUI::show_line_state() {
    // Beside the totals: whether the line is reached, why not, and how many rows wait for
    // its receipt (they wait safely in the record files, but someone should know). Looked at
    // every second, and at once when the publisher has news of its connection.
    const auto look = [weak = std::weak_ptr<line::LinePublisher>(_line),
                       label = QPointer<QLabel>(_line_state_label)] {
        const auto line = weak.lock();
        if (!line || !label)
            return;
        const line::LineStatus status = line->status();
        std::string text = status.connected ? texts::kLineConnected : texts::kLineNotConnected;
        if (!status.connected && !status.last_error.empty())
            text += ": " + status.last_error;
        if (status.unacknowledged > 0)
            text += fmt::format("  {}{}", texts::kLineRecordsWaiting, status.unacknowledged);
        const QString shown = QString::fromStdString(text);
        label->setToolTip(shown);
        label->setText(label->fontMetrics().elidedText(shown, Qt::ElideRight, 420));
        label->setStyleSheet(status.connected ? QString()
                                              : QStringLiteral("background-color: red;"));
        label->show();
    };
    auto* timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, look);
    timer->start();
    // Another program under this station's name: said beside the totals too, where it stays,
    // as it is the operator who can end it.
    const auto name_in_use = [station = _line->station(),
                              label = QPointer<QLabel>(_record_notice_label)](std::string why) {
        if (!label)
            return;
        label->setText(QString::fromStdString(texts::kStationNameInUse + station));
        label->setToolTip(QString::fromStdString(why));
        label->show();
    };
    _line->set_connection_listener([ui = _ui_queue->sender(), look,
                                    name_in_use](const line::LinePublisher::ConnectionNews& news) {
        ui.post(look);
        if (news.name_in_use)
            ui.post([name_in_use, why = news.text] { name_in_use(why); });
    });
    look();
}

void QN708OtpToolUI::tell_line_port(const std::string& port, bool present) {
    if (!_line)
        return;
    if (!present) {
        _line->port_gone(port);
        return;
    }
    line::PortLive idle;
    idle.port = port;
    idle.slot = slot_of(port);
    idle.state = std::string(kIdlePortState);
    idle.colour = "grey";
    const auto counts = _batch->model().counts(port);
    idle.programmed = static_cast<int>(counts.programmed);
    idle.failed = static_cast<int>(counts.failed);
    _line->port_changed(idle);
}

}  // namespace qn708
