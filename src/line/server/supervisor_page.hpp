#pragma once

#include <memory>

#include "line/server/line_server.hpp"
#include "line/server/server_options.hpp"

namespace qn708::line {

// The supervisor's page on `options.http`: it hears the line as one more observer of `server`
// (call before server.start()) and reads the database for the search and the figures. What is
// returned keeps it serving; release it after the server stopped. Throws std::runtime_error
// when the page cannot start (an address in use, an unusable token file).
std::shared_ptr<void> start_supervisor_page(const ServerOptions& options, LineServer& server);

}  // namespace qn708::line
