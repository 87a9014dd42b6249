#include "flash/line_publishing.hpp"

#include <chrono>
#include <cstdio>

#include "device/platform/utf8_path.hpp"
#include "flash/error_lines.hpp"
#include "flash/status_reading.hpp"
#include "line/report/port_report.hpp"
#include "version/version.hpp"

namespace qn708::flash {

line::BrokerTls line_tls(const FlashOptions& options) {
    const auto path = [](const std::string& text) {
        return text.empty() ? std::filesystem::path() : utf8_path(text);
    };
    return {path(options.line_ca), path(options.line_cert), path(options.line_key)};
}

namespace {
line::LineSettings line_settings(const FlashOptions& options) {
    line::LineSettings settings;
    settings.broker = line::parse_broker_url(options.line);
    settings.station = options.station;
    settings.password = line::line_password(std::nullopt);
    settings.program = "qn708-flash";
    settings.version = std::string(kVersionText);
    settings.tls = line_tls(options);
    settings.keepalive_seconds = options.line_keepalive;
    return settings;
}
}  // namespace

std::shared_ptr<line::LinePublisher> publish_on_line(const FlashOptions& options,
                                                     RecordBook& records) {
    line::LineSettings settings = line_settings(options);
    if (const auto warning = line::plain_text_warning(settings.broker))
        std::fprintf(stderr, "qn708-flash: --line: %s\n", warning->c_str());
    auto publisher =
        std::make_shared<line::LinePublisher>(std::move(settings), records.directory());
    // The line's trouble said as it happens, not only at the end of a run that may last a
    // shift; the process log, which says it too, is silent without --verbose.
    publisher->set_connection_listener([](const line::LinePublisher::ConnectionNews& news) {
        say_on_stderr("qn708-flash: --line: " + news.text);
    });
    publisher->set_notice_listener([](const line::RecordNotice& notice) {
        say_on_stderr("qn708-flash: --line: " + notice.text);
    });
    records.set_written_listener(
        [weak = std::weak_ptr<line::LinePublisher>(publisher)](const AttemptRecord&) {
            if (const auto publisher = weak.lock())
                publisher->records_written();
        });
    return publisher;
}

std::function<JobListener(const std::string& port, const std::string& slot)> line_listener(
    std::shared_ptr<line::LinePublisher> line, std::string image) {
    // Shared by every listener the returned function makes, so all ports count into the same
    // tallies, which live as long as any listener does.
    auto tallies = std::make_shared<line::PortTallies>();
    // This program's words for a state, as its plain output says them.
    auto words = [](const JobState& state) {
        line::PortWords shown;
        const auto reading = read_state(state);
        // A state that yields no reading is shown as "stopped", and so in yellow.
        const PortState port_state = reading ? reading->state : PortState::Stopped;
        shown.text = std::string(state_name(port_state));
        if (reading && reading->error)
            shown.text += ": " + *reading->error;
        shown.colour = port_state == PortState::Done     ? "green"
                       : port_state == PortState::Failed ? "red"
                                                         : "yellow";
        return shown;
    };
    return [line = std::move(line), image = std::move(image), tallies, words](
               const std::string& port, const std::string& slot) {
        return line::report_port(line, {port, slot, image}, tallies, words);
    };
}

void deliver_before_exit(line::LinePublisher& line) {
    // What is not receipted by then waits in the record files for the next run; why is said
    // (a broker refused for its certificate, one that does not answer).
    if (line.wait_delivered(std::chrono::seconds(3)))
        return;
    const auto status = line.status();
    std::fprintf(stderr,
                 "qn708-flash: --line: not every record is stored on the line yet; the rest "
                 "wait in the record files for the next run%s%s\n",
                 status.last_error.empty() ? "" : ": ", status.last_error.c_str());
}

}  // namespace qn708::flash
