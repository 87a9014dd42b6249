/*
 * Sets up a read-only database role for the page and gives it its read rights. Creating the role
 * takes an administrator's rights, while the grants are made by the login that owns the tables, so
 * the SQL is built as two separate lists. set_up_database() runs them over two connections, with
 * the migrations in between because the grants name tables that must exist; setup_sql_text()
 * writes the same lists out as a script. grant_page_reads_when_possible() needs the server's
 * connection alone and repeats just the grants.
 */
#include "line/server/database_setup.hpp"

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>

#include "line/server/schema_migrations.hpp"

namespace qn708::line {

namespace {

// The role statements and the membership query below spell this name out again, so a new name has
// to be changed there too.
constexpr const char* kPageRole = "qn708_page";

// An identifier as SQL writes it: in double quotes, a quote doubled.
std::string quoted_identifier(const std::string& name) {
    // For example, a"b becomes "a""b", which PostgreSQL reads as one name with its case kept.
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

struct ConninfoFree {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

}  // namespace

// These names go unquoted into one GRANT, so a single table that does not exist makes the whole
// statement fail. released_orders is left out because it is granted by column.
const std::vector<std::string>& page_readable_tables() {
    static const std::vector<std::string> tables = {
        "board_records", "stations",    "refused_messages", "record_conflicts",   "order_counts",
        "unit_orders",   "unit_blocks", "unit_values",      "unit_value_clashes", "audit_trail"};
    return tables;
}

// A released order's columns but its signed text and image, which the page never shows.
constexpr const char* kReleasedOrderColumns =
    "order_number, signing_key, image_sha256, target, state, released_at, ended_at";

// Can be run again: CREATE ROLE has no IF NOT EXISTS, hence the DO block, and granting a
// membership already held is no error.
std::vector<std::string> role_setup_statements(const std::string& server_login) {
    return {
        "DO $$ BEGIN\n"
        "  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'qn708_page') THEN\n"
        "    CREATE ROLE qn708_page NOLOGIN;\n"
        "  END IF;\n"
        "END $$",
        std::string("GRANT ") + kPageRole + " TO " + quoted_identifier(server_login)};
}

// With a grant by column, SELECT * on released_orders fails for the page's role, and a column
// added later stays unreadable until it is listed.
std::vector<std::string> page_grant_statements() {
    std::string tables_statement = "GRANT SELECT ON ";
    const auto& tables = page_readable_tables();
    for (std::size_t i = 0; i < tables.size(); ++i)
        tables_statement += (i == 0 ? "" : ", ") + tables[i];
    return {tables_statement + " TO " + kPageRole, std::string("GRANT SELECT (") +
                                                       kReleasedOrderColumns +
                                                       ") ON released_orders TO " + kPageRole};
}

std::string setup_sql_text(const std::string& server_login) {
    std::string text =
        "-- qn708-line's database setup. As a login that may make roles (CREATEROLE or\n"
        "-- superuser): the page's read-only role, and the server's login as its member.\n";
    for (const auto& statement : role_setup_statements(server_login))
        text += statement + ";\n";
    text += "-- Then as the server's login " + quoted_identifier(server_login) +
            ", which owns the tables (it makes them at its\n"
            "-- first start and grants this itself at every start):\n";
    for (const auto& statement : page_grant_statements())
        text += statement + ";\n";
    return text;
}

// Finds the login a connection string leads to: the user it names, then PGUSER, then the account
// the process runs as. A string that does not parse falls through to the last two, its error text
// freed unread.
std::string uri_login(const std::string& uri) {
    char* message = nullptr;
    std::unique_ptr<PQconninfoOption, ConninfoFree> options(PQconninfoParse(uri.c_str(), &message));
    PQfreemem(message);
    if (options) {
        // PQconninfoParse() fills in no defaults, so a user left out of the string shows as a null
        // value here; an entry with a null keyword ends the array.
        for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
            if (std::string_view(option->keyword) == "user" && option->val != nullptr &&
                *option->val != '\0')
                return option->val;
        }
    }
    if (const char* user = std::getenv("PGUSER"); user != nullptr && *user != '\0')
        return user;
    const passwd* account = ::getpwuid(::geteuid());
    return account != nullptr ? account->pw_name : "";
}

void set_up_database(PgConnection& admin, PgConnection& server, const std::string& server_login) {
    for (const auto& statement : role_setup_statements(server_login))
        admin.exec(statement);
    migrate(server, line_migrations());
    for (const auto& statement : page_grant_statements())
        server.exec(statement);
}

void grant_page_reads_when_possible(PgConnection& server) {
    const Result member = server.exec(
        "SELECT EXISTS (SELECT FROM pg_roles WHERE rolname = 'qn708_page') "
        "AND pg_has_role(current_user, 'qn708_page', 'MEMBER')");
    // libpq hands a boolean over as "t" or "f". Without the role or the membership nothing is
    // granted and no error is raised.
    if (PQntuples(member.get()) != 1 || std::string_view(PQgetvalue(member.get(), 0, 0)) != "t")
        return;
    for (const auto& statement : page_grant_statements())
        server.exec(statement);
}

}  // namespace qn708::line
