#pragma once

#include <functional>
#include <memory>
#include <string>

#include "line_messages.hpp"
#include "pg_connection.hpp"
#include "schema_migrations.hpp"

namespace qn708::line {

// The line's database: connects when first needed and again after the connection is lost,
// brings the schema up to date on each new connection, and stores with prepared statements.
class LineDatabase {
  public:
    explicit LineDatabase(std::string uri);

    // Told once per new connection, with what the migration found and did.
    void set_connected_listener(std::function<void(const MigrationReport&)> listener) {
        _on_connected = std::move(listener);
    }

    // Connects now if not connected; throws DatabaseError or SchemaTooNew.
    void connect() { connection(); }
    // Whether this record is new (false: a record with its id is stored already). Throws
    // DatabaseError (data_refused() for a record the database will never take) or
    // SchemaTooNew.
    bool store_record(const BoardRecord& record);
    void store_presence(const StationPresence& presence);

  private:
    PgConnection& connection();
    // Runs `work` on the connection; a connection found lost is dropped for the next call.
    template <typename Work>
    auto with_connection(Work work);

    std::string _uri;
    std::unique_ptr<PgConnection> _connection;
    std::function<void(const MigrationReport&)> _on_connected;
};

}  // namespace qn708::line
