#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "line/database/pg_connection.hpp"

namespace qn708::line {

// One step of the database's schema; steps are applied in order, each once.
struct Migration {
    int version;
    std::string purpose;
    std::vector<std::string> statements;
};

// The line server's schema, step by step (board_records as docs/line.md describes it).
const std::vector<Migration>& line_migrations();

// The database holds a schema newer than this program knows: an older qn708-line must not
// write into it.
class SchemaTooNew : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct MigrationReport {
    int found_version = 0;  // before
    int version = 0;        // after
};

// Brings the schema up to the last of `migrations`, under an advisory lock so that servers
// starting at once take turns; each step in a transaction of its own, recorded in
// schema_version. Throws DatabaseError or SchemaTooNew.
MigrationReport migrate(PgConnection& connection, const std::vector<Migration>& migrations);

}  // namespace qn708::line
