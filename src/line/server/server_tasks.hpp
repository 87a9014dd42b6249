#pragma once

#include <ostream>

#include "line/server/server_options.hpp"

namespace qn708::line {

// The one-shot tasks of qn708-line; each returns the program's exit status.

// --check-config: what read_server_options checked, and what a start reads besides (the
// page's access token); says what would start, or what to change.
int check_config(const ServerOptions& options, std::ostream& out, std::ostream& err);

// --setup-database: the page's role through --admin-database, the schema and its grants
// through --database.
int setup_database(const ServerOptions& options, std::ostream& out, std::ostream& err);

// --print-setup-sql.
int print_setup_sql(const ServerOptions& options, std::ostream& out);

}  // namespace qn708::line
