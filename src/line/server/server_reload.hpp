#pragma once

#include <string>
#include <vector>

#include "line/server/line_server.hpp"
#include "line/server/server_options.hpp"

namespace qn708::line {

// The broker connection's settings the options give.
BrokerLink::Settings broker_settings(const ServerOptions& options, const std::string& version);

// SIGHUP: the command line `arguments` read again over the config file and the credentials.
// Settings that do not verify (refused options, TLS files the broker's TLS handshake does not
// take) keep the running connection, and the log says why; otherwise the broker connection is
// made again with them. What only a start can change is said. `running` becomes the options
// now in use.
void reload_settings(const std::vector<std::string>& arguments, ServerOptions& running,
                     LineServer& server);

}  // namespace qn708::line
