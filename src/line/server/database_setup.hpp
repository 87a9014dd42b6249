#pragma once

#include <string>
#include <vector>

#include "line/database/pg_connection.hpp"

namespace qn708::line {

// What the page may read as its role (SET ROLE qn708_page): the tables and views it shows
// whole (and, by page_grant_statements(), the released orders but their text and image).
const std::vector<std::string>& page_readable_tables();

// What an administrator makes once, as a login that may make roles: the page's read-only role
// and its membership for the server's login `server_login`. Each statement may run again.
std::vector<std::string> role_setup_statements(const std::string& server_login);
// What the server's login grants on its own tables, once they exist; may run again.
std::vector<std::string> page_grant_statements();

// Both, as one SQL text an administrator can read and run with psql.
std::string setup_sql_text(const std::string& server_login);

// The login a libpq URI connects as: its user, else the operating system's user, as libpq does.
std::string uri_login(const std::string& uri);

// --setup-database: the role and membership through `admin`, then the schema and the grants
// through `server`. Throws DatabaseError saying which step failed.
void set_up_database(PgConnection& admin, PgConnection& server, const std::string& server_login);

// At every start: the page's reads granted when its role is there and the server's login may
// take it, so a role an administrator made after the schema still gets its grants.
void grant_page_reads_when_possible(PgConnection& server);

}  // namespace qn708::line
