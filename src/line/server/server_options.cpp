/*
 * Turns the server's command line, config file, environment and service credentials into one
 * checked ServerOptions, or into an exit code with a one-line message on the error stream.
 * read_server_options lets CLI11 fill both the options and a set of raw texts, then check_options
 * turns those texts into a task, a broker and a page address. The checks build on each other: the
 * task is chosen first, and credentials are merged in before the TLS files and the page address
 * are judged. Helpers report a problem as an optional string, where an empty optional means the
 * check passed; the address parser throws instead and its caller translates.
 */
#include "line/server/server_options.hpp"

#include <unistd.h>

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "cli/parse_arguments.hpp"
#include "line/server/service_credentials.hpp"
#include "version/version.hpp"

namespace qn708::line {

namespace {
// PQconninfoParse allocates its option array inside libpq, so the unique_ptr must release it with
// PQconninfoFree rather than delete.
struct ConninfoFree {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// Accepts only literal addresses and localhost. inet_pton resolves no names, so a host such as
// line-pc is refused without any DNS lookup.
bool valid_host(const std::string& host) {
    if (host == "localhost")
        return true;
    // Sixteen bytes hold an IPv6 address, the larger of the two results inet_pton may write here.
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Whether a text libpq could not read may still hold a password: libpq's own message quotes
// the part it stumbled on, which may be the password, so it is not said then.
bool may_hold_password(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Catches both the password= keyword form and a ?password= query parameter, in any letter
    // case. The match is deliberately broad: a false hit costs only libpq's more detailed message.
    if (lower.find("password") != std::string::npos)
        return true;
    const auto scheme = text.find("://");
    if (scheme == std::string_view::npos)
        return false;
    const auto rest = text.substr(scheme + 3);
    const auto authority = rest.substr(0, rest.find_first_of("/?"));
    const auto at = authority.rfind('@');
    return at != std::string_view::npos && authority.substr(0, at).find(':') != std::string::npos;
}

constexpr const char* kPasswordInUri =
    "--database holds a password; give it in PGPASSWORD or ~/.pgpass instead, never on the "
    "command line";

// An invocation without options tells the caller to exit with the given code, so a refusal can be
// returned directly from read_server_options.
ServerInvocation refuse(std::ostream& err, const std::string& problem) {
    err << kServerProgramName << ": " << problem << "\n";
    return {std::nullopt, kServerExitBadUsage};
}
}  // namespace

// Splits at the last colon, which keeps the colons of an IPv6 address in the host: [::1]:8708
// gives host ::1 and port 8708. Throws std::invalid_argument with a text that check_page_address
// puts behind the option's name.
HttpAddress parse_http_address(std::string_view text) {
    const auto colon = text.rfind(':');
    // Refusing a colon at position 0 also guarantees a non-empty host, which host.front() below
    // depends on.
    if (colon == std::string_view::npos || colon == 0)
        throw std::invalid_argument("expected ADDR:PORT, such as 127.0.0.1:8708");
    std::string host(text.substr(0, colon));
    if (host.front() == '[') {
        // The minimum of three characters refuses [] and a lone [, so the substr that strips the
        // brackets leaves at least one character.
        if (host.size() < 3 || host.back() != ']')
            throw std::invalid_argument("an IPv6 address goes in brackets, such as [::1]:8708");
        host = host.substr(1, host.size() - 2);
        if (host.find(':') == std::string::npos)
            throw std::invalid_argument("only an IPv6 address goes in brackets");
    } else if (host.find(':') != std::string::npos) {
        // Without brackets the port can't be told from the address: ::1:8708 is itself a valid
        // IPv6 address.
        throw std::invalid_argument("an IPv6 address goes in brackets, such as [::1]:8708");
    }
    if (!valid_host(host))
        throw std::invalid_argument("'" + host +
                                    "' is not an IP address (or localhost) to listen on");
    // The page listens on an address, and localhost's is the loopback one.
    if (host == "localhost")
        host = "127.0.0.1";
    const std::string_view port_text = text.substr(colon + 1);
    int port = 0;
    // from_chars needs no terminating null, which a string_view doesn't promise, and it skips no
    // leading blanks. It stops at the first character that is not part of the number, so the check
    // of end below is what refuses 8708x; a number too large for int comes back as an error.
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
        port < 1 || port > 65535)
        throw std::invalid_argument("the port must be a number from 1 to 65535");
    return {host, port};
}

bool loopback_address(const HttpAddress& address) {
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, address.host.c_str(), bytes) == 1)
        return bytes[0] == 127;
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return ::inet_pton(AF_INET6, address.host.c_str(), bytes) == 1 &&
           std::equal(bytes, bytes + 16, kLoopback6);
}

// Lets libpq parse the text without connecting, and returns nothing when the text is well formed
// and carries no password.
std::optional<std::string> database_uri_problem(const std::string& uri) {
    char* message = nullptr;
    std::unique_ptr<PQconninfoOption, ConninfoFree> options(PQconninfoParse(uri.c_str(), &message));
    // A null result with no message is how libpq reports that memory ran out. The message is
    // copied before PQfreemem releases it, as libpq owns that buffer's allocation.
    if (!options) {
        std::string problem = message == nullptr ? "out of memory" : message;
        PQfreemem(message);
        if (may_hold_password(uri))
            return kPasswordInUri;
        // libpq ends its messages with a newline, and refuse adds its own.
        while (!problem.empty() && problem.back() == '\n')
            problem.pop_back();
        return "--database: " + problem;
    }
    // The array ends at an entry with a null keyword. PQconninfoParse fills in values only for
    // what the text itself sets, so a password in PGPASSWORD does not trigger this refusal.
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val != nullptr)
            return kPasswordInUri;
    }
    return std::nullopt;
}

// Builds an id that differs between hosts and between processes on one host, within the 64
// characters that --client-id allows.
std::string default_client_id() {
    // Zero filling and passing one byte less than the size keep the name terminated even if
    // gethostname cuts it short. On failure the host part is simply empty.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    std::string id = "qn708-line-";
    // Each character is tested as a name of its own, and one that would not be accepted becomes a
    // dash, so an unusual host name can't make the default id fail the check in check_options.
    for (const char* c = host; *c != '\0'; ++c)
        id += valid_station_name(std::string_view(c, 1)) ? *c : '-';
    // The process id is kept whole and the host name gives way. With pid 12345 the suffix takes 6
    // characters, so the front is cut to 58, of which the prefix uses 11 and the host at most 47.
    const std::string pid = "-" + std::to_string(::getpid());
    return id.substr(0, 64 - pid.size()) + pid;
}

namespace {

// The option texts read before they are checked.
struct OptionTexts {
    std::string broker_url = "mqtt://127.0.0.1:1883";
    // Empty means no page is served, and check_options then skips the address check.
    std::string http;
    bool check_config = false;
    bool setup_database = false;
    bool print_setup_sql = false;
    // For these three an empty text means the act was not asked for; choose_order_command counts
    // the non-empty ones.
    std::string release;
    std::string revoke;
    std::string close;
    bool verify_audit = false;
};

// CLI11 keeps references to the variables bound here and writes to them during parsing, so options
// and texts must outlive the parse.
void add_serve_options(CLI::App& app, ServerOptions& options, OptionTexts& texts) {
    app.add_option("--broker", texts.broker_url,
                   "the line's broker, mqtt://[user@]host[:port] or over TLS "
                   "mqtts://[user@]host[:port]; the password is taken from the credential "
                   "broker-password or QN708_LINE_PASSWORD")
        ->type_name("URL")
        ->capture_default_str();
    app.add_option("--broker-ca", options.broker_tls.ca_file,
                   "with mqtts://: the CA file that signed the broker's certificate")
        ->type_name("FILE");
    app.add_option("--broker-cert", options.broker_tls.cert_file,
                   "with mqtts://: this server's certificate, for a broker that takes it as the "
                   "login (with --broker-key)")
        ->type_name("FILE");
    app.add_option("--broker-key", options.broker_tls.key_file,
                   "with mqtts://: the key of --broker-cert (owner-only permissions; the "
                   "credential broker-key when not given)")
        ->type_name("FILE");
    // required() holds for the one-shot tasks too, though the config file can supply the value.
    app.add_option("--database", options.database_uri,
                   "the PostgreSQL database as a libpq connection URI, without a password "
                   "(the credential database-password, PGPASSWORD or ~/.pgpass give it)")
        ->type_name("URI")
        ->required();
    app.add_option("--http", texts.http,
                   "serve the supervisor's page on this address, such as 127.0.0.1:8708 "
                   "(default: no page)")
        ->type_name("ADDR:PORT");
    app.add_option("--http-token-file", options.http_token_file,
                   "the page asks every visitor for the token in this file (owner-only); "
                   "the credential http-token or QN708_LINE_TOKEN give it too (default: no "
                   "token)")
        ->type_name("FILE");
    app.add_flag("--http-trusted-network", options.http_trusted_network,
                 "let the page listen beyond loopback without an access token: everyone on "
                 "the network may read the line");
    app.add_option("--http-per-client", options.http_per_client,
                   "how many of the page's 256 connections one client address may hold at once "
                   "(behind a reverse proxy every visitor comes from its address)")
        ->type_name("N")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    // Set before parsing, so a given --client-id overwrites it. The help text describes the
    // default's form instead of printing this process's own value.
    options.client_id = default_client_id();
    app.add_option("--client-id", options.client_id,
                   "this server process's own client id at the broker, also its presence "
                   "topic's last level (default: qn708-line-HOST-PID)")
        ->type_name("ID");
    app.add_flag("--verbose", options.verbose, "also log every record stored");
}

// One-shot tasks: never taken from the config file, or the service would only ever do them.
void add_task_options(CLI::App& app, ServerOptions& options, OptionTexts& texts) {
    app.add_flag("--check-config", texts.check_config,
                 "read the config file and the credentials, check every option and file as a "
                 "start would, and exit: 0 when the server can start, 2 saying what to change")
        ->configurable(false);
    app.add_flag("--setup-database", texts.setup_database,
                 "make what the server's login may not make itself (the page's read-only role "
                 "and its grants) with the login of --admin-database, and exit; idempotent")
        ->configurable(false);
    // Whether this fits the chosen task is settled in choose_task, which demands it with
    // --setup-database and refuses it otherwise.
    app.add_option("--admin-database", options.admin_database_uri,
                   "with --setup-database: a login that may make roles (CREATEROLE or "
                   "superuser), as a libpq URI without a password")
        ->type_name("URI")
        ->configurable(false);
    app.add_flag("--print-setup-sql", texts.print_setup_sql,
                 "print the SQL of --setup-database for an administrator who runs it by hand, "
                 "and exit")
        ->configurable(false);
}

// The line's orders and audit trail, one act and exit; never taken from the config file.
void add_order_task_options(CLI::App& app, ServerOptions& options, OptionTexts& texts) {
    OrderCommand& command = options.order_command;
    // The pointer is kept so that the options below can depend on it: needs(release) makes the
    // parse fail when one of them is given without --release.
    auto* release = app.add_option("--release", texts.release,
                                   "release this signed order on the line with its image "
                                   "(checked against --order-key), and exit")
                        ->type_name("ORDER_FILE")
                        ->configurable(false);
    app.add_option("--image", command.image_file,
                   "with --release: the order's image (default: where the order names it)")
        ->type_name("IMAGE")
        ->needs(release)
        ->configurable(false);
    // needs() works in one direction only, so the rule that --release requires at least one key is
    // enforced in choose_order_command.
    app.add_option("--order-key", command.order_keys,
                   "with --release: a trusted engineer's PEM Ed25519 public key (repeat for "
                   "several; at least one)")
        ->type_name("PUB")
        ->needs(release)
        ->configurable(false);
    app.add_option("--approval-key", command.approval_keys,
                   "with --release: release only an order approved by this PEM Ed25519 public "
                   "key, not its signer's (repeat for several; any one of them)")
        ->type_name("PUB")
        ->needs(release)
        ->configurable(false);
    app.add_option("--revoke", texts.revoke,
                   "revoke the released order NUMBER (no station starts another board of it), "
                   "and exit")
        ->type_name("NUMBER")
        ->configurable(false);
    app.add_option("--close", texts.close, "close the released order NUMBER (done), and exit")
        ->type_name("NUMBER")
        ->configurable(false);
    app.add_flag("--verify-audit", texts.verify_audit,
                 "check the audit trail's hash chain, naming its first broken row, and exit")
        ->configurable(false);
}

// Which act on the line's orders was asked for, if any; the problem, if any.
std::optional<std::string> choose_order_command(ServerOptions& options, const OptionTexts& texts) {
    OrderCommand& command = options.order_command;
    // Counting the acts lets one comparison catch any pair: --release with --close gives 2 and is
    // refused.
    const int acts = int(!texts.release.empty()) + int(!texts.revoke.empty()) +
                     int(!texts.close.empty()) + int(texts.verify_audit);
    if (acts == 0)
        return std::nullopt;
    // A task other than serve means choose_task has already picked one, so this function has to
    // run after that choice.
    if (acts > 1 || options.task != ServerTask::serve)
        return "--release, --revoke, --close and --verify-audit exclude each other and the "
               "other tasks";
    options.task = ServerTask::order_command;
    if (!texts.release.empty()) {
        command.kind = OrderCommand::Kind::Release;
        command.order_file = texts.release;
        if (command.order_keys.empty())
            return "--release needs --order-key: only a signed order is released";
    } else if (!texts.revoke.empty()) {
        command.kind = OrderCommand::Kind::Revoke;
        command.number = texts.revoke;
    } else if (!texts.close.empty()) {
        command.kind = OrderCommand::Kind::Close;
        command.number = texts.close;
    } else {
        command.kind = OrderCommand::Kind::VerifyAudit;
    }
    return std::nullopt;
}

// Sets options.task only when a task flag was given. Nothing here assigns serve, so the code
// relies on that being the initial value.
std::optional<std::string> choose_task(ServerOptions& options, const OptionTexts& texts) {
    const int tasks =
        int(texts.check_config) + int(texts.setup_database) + int(texts.print_setup_sql);
    if (tasks > 1)
        return "--check-config, --setup-database and --print-setup-sql exclude each other";
    if (texts.check_config)
        options.task = ServerTask::check_config;
    if (texts.setup_database)
        options.task = ServerTask::setup_database;
    if (texts.print_setup_sql)
        options.task = ServerTask::print_setup_sql;
    const bool admin_given = !options.admin_database_uri.empty();
    if (options.task == ServerTask::setup_database && !admin_given)
        return "--setup-database needs --admin-database, a login that may make roles";
    if (options.task != ServerTask::setup_database && admin_given)
        return "--admin-database goes with --setup-database";
    // The administrator's login follows the same rule as --database: a password in the URI is
    // refused.
    if (admin_given) {
        if (auto problem = database_uri_problem(options.admin_database_uri))
            return "--admin-database: " + *problem;
    }
    return choose_order_command(options, texts);
}

// The secrets the service manager passed: each stands where its option or variable would.
std::optional<std::string> take_credentials(ServerOptions& options) {
    try {
        const ServiceCredentials credentials = ServiceCredentials::from_environment();
        // The credential wins over the environment variable; with neither, broker_password stays
        // as it was.
        if (auto password = credentials.text(kBrokerPasswordCredential))
            options.broker_password = *password;
        else if (const char* variable = std::getenv("QN708_LINE_PASSWORD"))
            options.broker_password = variable;
        options.database_password = credentials.text(kDatabasePasswordCredential);
        // For files the precedence is reversed: a path given as an option wins, and the credential
        // only fills the gap. The token file below works the same way.
        if (options.broker_tls.key_file.empty()) {
            if (auto key = credentials.file(kBrokerKeyCredential))
                options.broker_tls.key_file = *key;
        }
        if (!options.http_token_file) {
            if (auto token = credentials.file(kHttpTokenCredential))
                options.http_token_file = token->string();
        }
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return std::nullopt;
}

// Runs after take_credentials, so a token passed as a credential already shows up in
// http_token_file and counts as given.
std::optional<std::string> check_page_address(ServerOptions& options, const std::string& http) {
    try {
        options.http = parse_http_address(http);
    } catch (const std::invalid_argument& e) {
        return "--http " + http + ": " + e.what();
    }
    const char* token = std::getenv("QN708_LINE_TOKEN");
    const bool token_given = options.http_token_file || (token != nullptr && *token != '\0');
    if (!loopback_address(*options.http) && !token_given && !options.http_trusted_network)
        return "--http " + http +
               ": beyond loopback the page needs an access token (the credential "
               "http-token, QN708_LINE_TOKEN or --http-token-file), or "
               "--http-trusted-network";
    return std::nullopt;
}

// Returns the first problem found and runs every step for one-shot tasks as well, so even --close
// needs a valid broker URL and client id.
std::optional<std::string> check_options(ServerOptions& options, const OptionTexts& texts) {
    if (auto problem = choose_task(options, texts))
        return problem;
    try {
        options.broker = parse_broker_url(texts.broker_url);
    } catch (const std::invalid_argument& e) {
        return std::string("--broker: ") + e.what();
    }
    // Must come before check_broker_tls, since the broker key may arrive as a credential and not
    // as an option.
    if (auto problem = take_credentials(options))
        return problem;
    try {
        check_broker_tls(options.broker, options.broker_tls,
                         {"--broker-ca", "--broker-cert", "--broker-key"});
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    if (auto problem = database_uri_problem(options.database_uri))
        return problem;
    if (!texts.http.empty()) {
        if (auto problem = check_page_address(options, texts.http))
            return problem;
    }
    // Checks the default id as well as a given one. The id becomes a topic level, so MQTT's
    // separator and wildcards / + # must not appear in it.
    if (!valid_station_name(options.client_id))
        return "--client-id: 1 to 64 of A-Z a-z 0-9 . _ -";
    return std::nullopt;
}

}  // namespace

ServerInvocation read_server_options(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err) {
    // Declared before app because app holds references to both.
    ServerOptions options;
    OptionTexts texts;
    CLI::App app(
        "Stores every production record of a line of QN708 stations, received through an MQTT "
        "broker, in PostgreSQL.",
        std::string(kServerProgramName));
    app.set_version_flag("--version", std::string(kVersionText));
    CLI::Option* config = app.set_config("--config", std::string(kServerConfigFile),
                                         "the config file: every option of the command line as "
                                         "NAME = VALUE, the command line winning over it");
    config->type_name("FILE");
    // A misspelt setting must not be passed over: the service would start without it.
    app.allow_config_extras(CLI::config_extras_mode::error);
    add_serve_options(app, options, texts);
    add_task_options(app, options, texts);
    add_order_task_options(app, options, texts);

    // A result here means parsing ended the run: either a request was answered, and its exit code
    // is passed on, or there is a mistake to report. Nothing is checked in either case.
    if (const auto end = cli::parse_arguments(app, arguments, out, err))
        return end->answered ? ServerInvocation{std::nullopt, *end->answered}
                             : refuse(err, end->mistake);
    // A file named on the command line is recorded as given; the default path is recorded only if
    // it exists, so config_file stays unset when no file was there to read.
    if (config->count() > 0)
        options.config_file = config->as<std::string>();
    else if (std::filesystem::exists(std::string(kServerConfigFile)))
        options.config_file = std::string(kServerConfigFile);
    if (auto problem = check_options(options, texts))
        return refuse(err, *problem);
    // app still refers to options, so it must not parse again once they have been moved out.
    return {std::move(options), kServerExitStopped};
}

}  // namespace qn708::line
