/*
 * Runs the one-shot tasks on options already read and turns their outcome into an exit status,
 * with results on `out` and problems on `err`. The check loads the page's access token as a trial
 * and then describes the settings. The database setup and the printed SQL both work for the login
 * found in the database URI, but only the setup opens connections here.
 */
#include "line/server/server_tasks.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "line/database/pg_connection.hpp"
#include "line/server/database_setup.hpp"
#include "line/web/http/access_token.hpp"

namespace qn708::line {

namespace {

std::string describe_page(const ServerOptions& options) {
    if (!options.http)
        return "no page";
    std::string page =
        "the page on " + options.http->host + ":" + std::to_string(options.http->port);
    if (options.http_token_file)
        page += " with the access token of " + *options.http_token_file;
    return page;
}

}  // namespace

int check_config(const ServerOptions& options, std::ostream& out, std::ostream& err) {
    if (options.http) {
        try {
            std::optional<std::filesystem::path> token_file;
            if (options.http_token_file)
                token_file = *options.http_token_file;
            // Called only to see whether it throws; the result is dropped. Without a token file
            // the path stays empty and the loader runs all the same.
            web::load_access_token(token_file);
        } catch (const std::runtime_error& e) {
            err << kServerProgramName << ": " << e.what() << "\n";
            return kServerExitBadUsage;
        }
    }
    // Of the two passwords only their presence is told, not their text.
    out << kServerProgramName << ": "
        << (options.config_file ? "the config file " + *options.config_file : "no config file")
        << " and the command line are fine: broker " << options.broker.host << ":"
        << options.broker.port << (options.broker.tls ? " over TLS" : "")
        << (options.broker_password.empty() ? "" : " with a password") << ", database "
        << options.database_uri
        << (options.database_password ? " with the credential's password" : "") << ", "
        << describe_page(options) << "\n";
    return kServerExitStopped;
}

int setup_database(const ServerOptions& options, std::ostream& out, std::ostream& err) {
    const std::string login = uri_login(options.database_uri);
    try {
        // Both connections are opened before set_up_database() runs, so when either constructor
        // throws, no setup step has begun.
        PgConnection admin(options.admin_database_uri);
        PgConnection server(options.database_uri);
        set_up_database(admin, server, login);
    } catch (const DatabaseError& e) {
        err << kServerProgramName << ": the database setup failed: " << e.what() << "\n";
        return kServerExitFailed;
    }
    out << kServerProgramName << ": the database is set up: the page's role qn708_page, " << login
        << " its member, the schema and the page's grants\n";
    return kServerExitStopped;
}

int print_setup_sql(const ServerOptions& options, std::ostream& out) {
    out << setup_sql_text(uri_login(options.database_uri));
    return kServerExitStopped;
}

}  // namespace qn708::line
