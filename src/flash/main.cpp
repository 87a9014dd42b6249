// qn708-flash: programs QN708 boards from the command line with the station's programming job.
#include <spdlog/spdlog.h>
#include <cstdio>
#include <iostream>

#include "device/order/order_countdown.hpp"
#include "device/platform/program_arguments.hpp"
#include "device/platform/stop_signals.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/record/port_log.hpp"
#include "device/record/process_log.hpp"
#include "device/record/production_record.hpp"
#include "flash/command_line.hpp"
#include "flash/exit_status.hpp"
#include "flash/flash_run.hpp"
#include "flash/line_publishing.hpp"
#include "flash/output_choice.hpp"
#include "flash/terminal.hpp"

int main(int argc, char** argv) {
    using namespace qn708::flash;
    prepare_output_streams();
    qn708::install_process_log();
    const qn708::StopSignalsBlocked blocked;

    auto arguments = qn708::program_arguments(argc, argv);
    arguments.erase(arguments.begin());
    const Invocation invocation = read_invocation(arguments, std::cout, std::cerr);
    if (!invocation.options)
        return invocation.exit_status;
    const FlashOptions& options = *invocation.options;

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
    // A board programmed without its record is a fault of its own, said where it is seen.
    services.records->set_failure_listener([](const std::string& reason) {
        std::fprintf(stderr, "qn708-flash: production record not written: %s\n", reason.c_str());
        std::fflush(stderr);
    });
    // Not a fault: every row is still kept, only in another file than the script expects.
    services.records->set_redirect_listener([](const qn708::RecordRedirect& redirect) {
        std::fprintf(stderr, "qn708-flash: %s; production records go on in %s\n",
                     redirect.reason.c_str(), qn708::utf8_text(redirect.file).c_str());
        std::fflush(stderr);
    });
    qn708::set_port_log_failure_listener([](const qn708::PortLogFailure& failure) {
        std::fprintf(stderr, "qn708-flash: %s: port log %s cannot be written: %s\n",
                     failure.port.c_str(), failure.file.c_str(), failure.reason.c_str());
        std::fflush(stderr);
    });

    if (options.order) {
        try {
            services.countdown = qn708::OrderCountdown::open(*options.order);
        } catch (const qn708::OrderError& e) {
            std::fprintf(stderr, "qn708-flash: %s\n", e.what());
            return kExitBadUsage;
        }
        services.on_count_not_written = [](const std::string& reason) {
            std::fprintf(stderr, "qn708-flash: order count not written: %s\n", reason.c_str());
            std::fflush(stderr);
        };
    }

    // The line hears each port and gets each record from the record files, written first.
    std::shared_ptr<qn708::line::LinePublisher> line;
    if (!options.line.empty()) {
        try {
            line = publish_on_line(options, *services.records);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qn708-flash: --line: %s\n", e.what());
            return kExitBadUsage;
        }
        services.line_listener = line_listener(line, options.image);
    }

    const auto reporter = make_reporter(options, std::cout, stdout_is_terminal(), stdout_columns());
    FlashRun run(options, *reporter, services);
    const qn708::StopSignalWatch watch([&run] { run.request_stop(); });
    const int status = run.run();
    if (services.countdown) {
        const auto count = services.countdown->state();
        std::fprintf(stderr, "qn708-flash: order %s: %u of %u board(s) programmed, %u remaining\n",
                     count.number.c_str(), count.programmed, count.target, count.remaining());
    }
    if (line)
        deliver_before_exit(*line);
    const int unwritten = services.records->failures();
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
