// qn708-flash: programs QN708 boards from the command line with the station's programming job.
#include <spdlog/spdlog.h>
#include <cstdio>
#include <iostream>
#include <optional>

#include "device/order/order_countdown.hpp"
#include "device/platform/program_arguments.hpp"
#include "device/platform/stop_signals.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/record/port_log.hpp"
#include "device/record/process_log.hpp"
#include "device/record/production_record.hpp"
#include "flash/command_line.hpp"
#include "flash/error_lines.hpp"
#include "flash/exit_status.hpp"
#include "flash/flash_run.hpp"
#include "flash/line_order_run.hpp"
#include "flash/line_publishing.hpp"
#include "flash/order_acts.hpp"
#include "flash/output_choice.hpp"
#include "flash/terminal.hpp"
#include "line/report/port_report.hpp"
#include "line/report/unit_source_choice.hpp"

using namespace qn708::flash;

namespace {

// What the jobs are given: their diagnostics (on standard error with --verbose, else nowhere)
// and the production record.
RunServices run_services(const FlashOptions& options) {
    // The job's records stay in the port logs; on the terminal they would bury the progress.
    if (!options.verbose)
        qn708::process_log_sink()->set_level(spdlog::level::off);
    RunServices services;
    if (options.verbose) {
        // Diagnostic lines and the records' short form, each once, on standard error.
        services.console = std::make_shared<qn708::StreamConsole>(stderr);
        services.echo_records = false;
    }
    services.records = std::make_shared<qn708::RecordBook>();
    return services;
}

// Record rows and port logs that cannot be written are said on standard error as they happen
// (above the live display on a terminal).
void say_record_troubles(qn708::RecordBook& records) {
    // A board programmed without its record is a fault of its own, said where it is seen.
    records.set_failure_listener([](const std::string& reason) {
        say_on_stderr("qn708-flash: production record not written: " + reason);
    });
    // Not a fault: every row is still kept, only in another file than the script expects.
    records.set_redirect_listener([](const qn708::RecordRedirect& redirect) {
        say_on_stderr("qn708-flash: " + redirect.reason + "; production records go on in " +
                      qn708::utf8_text(redirect.file));
    });
    qn708::set_port_log_failure_listener([](const qn708::PortLogFailure& failure) {
        say_on_stderr("qn708-flash: " + failure.port + ": port log " + failure.file +
                      " cannot be written: " + failure.reason);
    });
}

// With --order: the order's count, claimed board by board. False, said, when it cannot be
// opened.
bool count_order(const qn708::ProductionOrder& order, RunServices& services, OrderActs& acts) {
    try {
        acts.opening(order);
        services.countdown = qn708::OrderCountdown::open(order);
    } catch (const qn708::OrderError& e) {
        std::fprintf(stderr, "qn708-flash: %s\n", e.what());
        return false;
    }
    acts.opened(order, *services.countdown);
    services.on_count_not_written = [](const std::string& reason) {
        say_on_stderr("qn708-flash: order count not written: " + reason);
    };
    return true;
}

// With an order that has per-board data: where its boards' indices come from. False, said,
// when that cannot be opened.
// On a line (`line` not null) the indices come in blocks from the line server over the run's
// own connection.
bool take_units(const FlashOptions& options, RunServices& services,
                std::shared_ptr<qn708::line::LinePublisher> line) {
    if (!options.order || !options.unit_values)
        return true;
    try {
        services.units = qn708::choose_unit_source(*options.order, *options.unit_values, "Logs",
                                                   std::move(line));
    } catch (const qn708::OrderError& e) {
        std::fprintf(stderr, "qn708-flash: %s\n", e.what());
        return false;
    }
    return true;
}

// What is left of the order's unit values: "next sn=00000013, 87 left" or "used up".
void say_units(const FlashOptions& options, const qn708::UnitSource& units) {
    const qn708::UnitStanding standing = units.standing();
    if (standing.left == std::uint64_t{0}) {
        std::fprintf(stderr, "qn708-flash: order %s: its unit values are used up\n",
                     options.order->number.c_str());
        return;
    }
    std::string next;
    if (standing.next)
        next = "next " + qn708::unit_data_text(options.unit_values->values_of(*standing.next));
    if (standing.left)
        next += (next.empty() ? "" : ", ") + std::to_string(*standing.left) + " left";
    std::fprintf(stderr, "qn708-flash: order %s: unit values %s\n", options.order->number.c_str(),
                 next.c_str());
}

// With --line: the line hears each port and gets each record from the record files, written
// first. Null, said, when the line cannot be joined.
std::shared_ptr<qn708::line::LinePublisher> join_line(const FlashOptions& options,
                                                      RunServices& services) {
    std::shared_ptr<qn708::line::LinePublisher> line;
    try {
        line = publish_on_line(options, *services.records);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qn708-flash: --line: %s\n", e.what());
        return nullptr;
    }
    services.line_listener = line_listener(line, options.settings.image);
    return line;
}

void say_order_count(const qn708::OrderCountdown& countdown) {
    const auto count = countdown.state();
    std::fprintf(stderr, "qn708-flash: order %s: %u of %u board(s) programmed, %u remaining\n",
                 count.number.c_str(), count.programmed, count.target, count.remaining());
}

// The run's `status`, unless every board went well but a record row or a port log was not
// written (each said here).
int status_after_records(int status, const qn708::RecordBook& records) {
    const int unwritten = records.failures();
    if (unwritten > 0)
        std::fprintf(stderr, "qn708-flash: %d production record row(s) not written\n", unwritten);
    const int unwritable_logs = qn708::port_log_failures();
    if (unwritable_logs > 0)
        std::fprintf(stderr, "qn708-flash: the log of %d port(s) could not be written\n",
                     unwritable_logs);
    if ((unwritten > 0 || unwritable_logs > 0) && status == kExitProgrammed)
        return kExitRecordNotWritten;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_output_streams();
    qn708::install_process_log();
    const qn708::StopSignalsBlocked blocked;

    auto arguments = qn708::program_arguments(argc, argv);
    arguments.erase(arguments.begin());
    const Invocation invocation = read_invocation(arguments, std::cout, std::cerr);
    if (!invocation.options)
        return invocation.exit_status;
    // Mutable for --line-order, whose order is taken once it came from the line.
    FlashOptions options = *invocation.options;

    RunServices services = run_services(options);
    say_record_troubles(*services.records);
    OrderActs acts(services.records->directory());
    if (options.order && !count_order(*options.order, services, acts))
        return kExitBadUsage;
    std::shared_ptr<qn708::line::LinePublisher> line;
    if (!options.line.empty()) {
        line = join_line(options, services);
        if (!line)
            return kExitBadUsage;
        acts.send_on(line);
    }
    std::unique_ptr<qn708::line::ReleasedOrderFetch> line_order;
    std::shared_ptr<qn708::line::LineUnitSource> line_places;
    if (!options.line_order.empty()) {
        auto problem = take_line_order(line, options, line_order);
        if (!problem)
            problem = take_line_places(line, options, services, line_places);
        if (problem) {
            say_on_stderr("qn708-flash: " + *problem);
            return kExitBadUsage;
        }
        services.line_listener = line_listener(line, options.settings.image);
        follow_order_state(*line_order, services);
        acts.opened_on_line(*options.order);
    } else if (!take_units(options, services, line)) {
        return kExitBadUsage;
    }
    services.on_out_of_service = [line, image = options.settings.image](
                                     const std::string& port, const std::string& slot,
                                     const PortTally& tally, unsigned failures) {
        const std::string text = "out of service: " + std::to_string(failures) +
                                 " boards failed in a row; the other ports go on";
        say_on_stderr("qn708-flash: " + port + ": " + text);
        if (line)
            qn708::line::report_out_of_service(*line, {port, slot, image}, tally, text);
    };

    const auto reporter = make_reporter(options, std::cout, stdout_is_terminal(), stdout_columns());
    FlashRun run(options, *reporter, services);
    // Kept to the end: a console closed on Windows waits for it while the records go out.
    const qn708::StopSignalWatch watch([&run] { run.request_stop(); });
    if (line_order)
        hear_order_news(*line_order, run.order_news_listener());
    const int status = run.run();
    if (services.countdown)
        say_order_count(*services.countdown);
    acts.closed();
    if (line_places)
        finish_line_places(options, *line_places);
    else if (services.units)
        say_units(options, *services.units);
    if (line)
        deliver_before_exit(*line);
    return status_after_records(status, *services.records);
}
