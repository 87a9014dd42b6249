// qn708-line: the line server. Stores every production record the stations publish through
// the broker in PostgreSQL, exactly once, and serves the supervisor's page.
#include <signal.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "line/server/line_server.hpp"
#include "line/server/log_format.hpp"
#include "line/server/server_options.hpp"
#include "line/server/server_reload.hpp"
#include "line/server/server_signals.hpp"
#include "line/server/server_tasks.hpp"
#include "line/server/supervisor_page.hpp"
#include "version/version.hpp"

using namespace qn708::line;

// Tasks that need no running server end early with their own exit status. Serving sets up the
// password, the log and the signals first, then builds the server, and then waits in a loop where
// each signal means either stop or read the settings again.
int main(int argc, char** argv) {
    // SIGINT, SIGTERM and SIGHUP are taken by the loop below, never by another thread.
    ServerSignals signals;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Without options the reader has already settled how the program ends, and its exit status is
    // passed on.
    ServerInvocation invocation = read_server_options(arguments, std::cout, std::cerr);
    if (!invocation.options)
        return invocation.exit_status;
    ServerOptions& options = *invocation.options;
    switch (options.task) {
        case ServerTask::check_config:
            return check_config(options, std::cout, std::cerr);
        case ServerTask::setup_database:
            return setup_database(options, std::cout, std::cerr);
        case ServerTask::print_setup_sql:
            return print_setup_sql(options, std::cout);
        case ServerTask::serve:
        case ServerTask::order_command:
            break;
    }
    // libpq takes the service's database password as it takes PGPASSWORD, before any
    // connection and any thread.
    if (options.database_password)
        ::setenv("PGPASSWORD", options.database_password->c_str(), 1);
    // Comes after the password is set, since the command opens its own database connection, and
    // before the log is set up, since it writes to the two streams it is given.
    if (options.task == ServerTask::order_command)
        return run_order_command(options.order_command, options.database_uri, std::cout, std::cerr);

    const bool to_journal = logging_to_journal();
    // The journal gets the sink without colours, so no terminal escape codes can end up in its
    // entries.
    auto logger =
        to_journal ? spdlog::stderr_logger_mt("qn708-line") : spdlog::stderr_color_mt("qn708-line");
    use_server_log_format(*logger, to_journal);
    logger->set_level(options.verbose ? spdlog::level::debug : spdlog::level::info);
    // The free functions such as spdlog::warn write to the default logger, so it is replaced
    // before the warnings below and before the server's parts log anything.
    spdlog::set_default_logger(logger);

    // libmosquitto writes with send(): a broker gone mid-write must not end the server.
    ::signal(SIGPIPE, SIG_IGN);

    LineServer::Settings settings;
    settings.broker = broker_settings(options, std::string(qn708::kVersionText));
    if (!settings.broker.password.empty() && options.broker.user.empty())
        spdlog::warn(
            "a broker password is given but --broker names no user; connecting without "
            "a login");
    if (const auto warning = qn708::line::plain_text_warning(options.broker))
        spdlog::warn("{}", *warning);
    settings.database_uri = options.database_uri;

    try {
        LineServer server(std::move(settings));
        // Declared after the server and so destroyed before it, also when an exception leaves this
        // block; the page was given a reference to the server.
        std::shared_ptr<void> page;
        // Made before start(), because observers can be added only until then.
        if (options.http)
            page = start_supervisor_page(options, server);
        server.start();
        spdlog::info("qn708-line started: broker {}:{}, client id {}", options.broker.host,
                     options.broker.port, options.client_id);
        for (;;) {
            const ServerSignals::Received received = signals.wait();
            // Any request other than stop is taken as a reload, after which the loop waits for the
            // next signal.
            if (received.request == SignalRequest::stop) {
                spdlog::info("{}: stopping", received.name);
                break;
            }
            spdlog::info("{}: reading the settings again", received.name);
            reload_settings(arguments, options, server);
        }
        // The server stops before the page is let go, because an observer has to outlive the
        // server's run.
        server.stop();
        page.reset();
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        return kServerExitFailed;
    }
    spdlog::info("qn708-line stopped");
    return kServerExitStopped;
}
