// qn708-line: the line server. Stores every production record the stations publish through
// the broker in PostgreSQL, exactly once, and serves the supervisor's page.
#include <signal.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "device/platform/stop_signals.hpp"
#include "line/server/line_server.hpp"
#include "line/server/log_format.hpp"
#include "line/server/server_options.hpp"
#include "line/server/server_tasks.hpp"
#include "line/server/supervisor_page.hpp"
#include "version/version.hpp"

namespace {

using namespace qn708::line;

// Blocks until the operator or the service manager asks the server to stop; says which.
std::string wait_for_stop() {
    std::mutex mutex;
    std::condition_variable asked;
    std::string request;
    qn708::StopSignalWatch watch([&](std::string_view name) {
        std::lock_guard lock(mutex);
        if (request.empty())
            request = name;
        asked.notify_all();
    });
    std::unique_lock lock(mutex);
    asked.wait(lock, [&] { return !request.empty(); });
    return request;
}

}  // namespace

int main(int argc, char** argv) {
    const ServerInvocation invocation =
        read_server_options(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    if (!invocation.options)
        return invocation.exit_status;
    const ServerOptions& options = *invocation.options;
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
    if (options.task == ServerTask::order_command)
        return run_order_command(options.order_command, options.database_uri, std::cout, std::cerr);

    const bool to_journal = logging_to_journal();
    auto logger =
        to_journal ? spdlog::stderr_logger_mt("qn708-line") : spdlog::stderr_color_mt("qn708-line");
    use_server_log_format(*logger, to_journal);
    logger->set_level(options.verbose ? spdlog::level::debug : spdlog::level::info);
    spdlog::set_default_logger(logger);

    // libmosquitto writes with send(): a broker gone mid-write must not end the server.
    ::signal(SIGPIPE, SIG_IGN);
    // SIGINT and SIGTERM are taken by the stop watch below, never by another thread.
    const qn708::StopSignalsBlocked stop_signals_blocked;

    LineServer::Settings settings;
    settings.broker.address = options.broker;
    settings.broker.password = options.broker_password;
    if (!settings.broker.password.empty() && options.broker.user.empty())
        spdlog::warn(
            "a broker password is given but --broker names no user; connecting without "
            "a login");
    settings.broker.tls = options.broker_tls;
    if (const auto warning = qn708::line::plain_text_warning(options.broker))
        spdlog::warn("{}", *warning);
    settings.broker.client_id = options.client_id;
    settings.broker.version = std::string(qn708::kVersionText);
    settings.database_uri = options.database_uri;

    try {
        LineServer server(std::move(settings));
        std::shared_ptr<void> page;
        if (options.http)
            page = start_supervisor_page(options, server);
        server.start();
        spdlog::info("qn708-line started: broker {}:{}, client id {}", options.broker.host,
                     options.broker.port, options.client_id);
        spdlog::info("{}: stopping", wait_for_stop());
        server.stop();
        page.reset();
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        return kServerExitFailed;
    }
    spdlog::info("qn708-line stopped");
    return kServerExitStopped;
}
