/*
 * Applies a reload to a running server. The arguments are read again into fresh options, a broker
 * with TLS is tried with a real handshake, and only then is the server's broker connection
 * replaced. Both refusals return before use_broker() and before `running` is assigned, so a bad
 * option or certificate leaves the connection and the options as they were. Changes found in the
 * database or page settings are logged here, not applied.
 */
#include "line/server/server_reload.hpp"

#include <spdlog/spdlog.h>

#include <sstream>

#include "line/server/tls_probe.hpp"
#include "version/version.hpp"

namespace qn708::line {

namespace {

// The settings a running server keeps until its next start.
void say_what_waits_for_a_start(const ServerOptions& running, const ServerOptions& read) {
    // Host and port as one text, empty without a page, so switching the page on or off counts as a
    // change as well.
    const auto page = [](const ServerOptions& o) {
        return o.http ? o.http->host + ":" + std::to_string(o.http->port) : std::string();
    };
    std::vector<std::string> changed;
    if (read.database_uri != running.database_uri ||
        read.database_password != running.database_password)
        changed.push_back("database");
    if (page(read) != page(running) || read.http_token_file != running.http_token_file ||
        read.http_trusted_network != running.http_trusted_network)
        changed.push_back("the page's settings");
    if (read.client_id != running.client_id)
        changed.push_back("client-id");
    for (const auto& setting : changed)
        spdlog::warn("reload: {} changed; it takes effect at the next start", setting);
}

}  // namespace

BrokerLink::Settings broker_settings(const ServerOptions& options, const std::string& version) {
    BrokerLink::Settings settings;
    settings.address = options.broker;
    settings.password = options.broker_password;
    settings.tls = options.broker_tls;
    settings.client_id = options.client_id;
    settings.version = version;
    return settings;
}

void reload_settings(const std::vector<std::string>& arguments, ServerOptions& running,
                     LineServer& server) {
    std::ostringstream out;
    std::ostringstream err;
    ServerInvocation read = read_server_options(arguments, out, err);
    if (!read.options) {
        std::string problem = err.str();
        // The log writes its own line end, so "bad port\n" goes out as "bad port".
        while (!problem.empty() && problem.back() == '\n')
            problem.pop_back();
        spdlog::error("reload refused, the server goes on with its running settings: {}", problem);
        return;
    }
    ServerOptions& options = *read.options;
    options.client_id = running.client_id;  // the broker's session stays the server's
    // Tried while the old connection still runs; a broker without TLS has no handshake to try.
    if (options.broker.tls) {
        if (auto problem = tls_handshake_problem(options.broker, options.broker_tls)) {
            spdlog::error("reload: {}; the running broker connection is kept", *problem);
            return;
        }
    }
    say_what_waits_for_a_start(running, options);
    server.use_broker(broker_settings(options, std::string(kVersionText)));
    spdlog::info("reload: settings and TLS files read again; reconnecting to the broker {}:{}",
                 options.broker.host, options.broker.port);
    // Last, because the comparison above needs the old options and the log line the new ones
    // before they are moved away.
    running = std::move(options);
}

}  // namespace qn708::line
