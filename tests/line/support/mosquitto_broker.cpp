/*
 * Runs a real mosquitto as a child process. The constructor picks the ports, writes the
 * configuration, passwords and access list into one folder, hands that folder to the server user
 * and normally starts the broker. Starting waits until its ports accept connections, and
 * `_program` is set only while a process is held, so a repeated start or stop does nothing. Ports
 * and configuration stay the same for the object's life, so clients find a restarted broker at the
 * same address.
 */
#include "mosquitto_broker.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "free_port.hpp"
#include "run_as_user.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {

using qn708::testing::ChildProcess;
using qn708::testing::ScratchDir;

namespace {
constexpr auto kStartTimeout = std::chrono::seconds(10);

// Running out of time, death by a signal and a nonzero exit status all throw, with the program's
// log in the message. argv must hold at least the program's name.
void run_or_throw(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    ChildProcess::Options options;
    options.log = log;
    ChildProcess program(argv, options);
    const auto status = program.wait(std::chrono::seconds(10));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error(argv[0] + " failed: " + program.log_text());
}
// Gives nothing for a plain listener. Mosquitto applies these lines to the listener named before
// them, so they must directly follow its line.
std::string tls_listener_settings(const std::optional<BrokerTlsListener>& tls) {
    if (!tls)
        return {};
    std::string settings = "cafile " + tls->ca_file.string() + "\ncertfile " +
                           tls->cert_file.string() + "\nkeyfile " + tls->key_file.string() +
                           "\ntls_version tlsv1.2\n";
    if (tls->certificate_as_login)
        settings += "require_certificate true\nuse_identity_as_username true\n";
    return settings;
}

// The shipped file's settings that say where the broker lives on a plant's machine.
bool names_a_place(const std::string& line) {
    for (const char* key : {"listener", "password_file", "acl_file", "persistence_location",
                            "log_dest", "cafile", "certfile", "keyfile"}) {
        // The space makes the whole key count: "log_dest stderr" is dropped, "log_type error"
        // stays.
        const std::string prefix = std::string(key) + " ";
        if (line.starts_with(prefix))
            return true;
    }
    return false;
}
}  // namespace

std::string shipped_broker_settings(const std::filesystem::path& shipped_conf) {
    std::istringstream in(qn708::testing::read_file(shipped_conf));
    std::string settings;
    // Blank lines and comments go too. Each kept line ends with a line break, so the result can be
    // put in the middle of another configuration.
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.starts_with("#") || names_a_place(line))
            continue;
        settings += line + "\n";
    }
    return settings;
}

// The broker makes and owns its scratch directory here; with the next constructor it only points
// to the caller's.
MosquittoBroker::MosquittoBroker(Options options)
    : MosquittoBroker(std::make_unique<ScratchDir>(), nullptr, std::move(options)) {}

MosquittoBroker::MosquittoBroker(const ScratchDir& scratch, Options options)
    : MosquittoBroker(nullptr, &scratch, std::move(options)) {}

// One of the two pointers is null. `_own_scratch` is declared first, so it is already filled when
// `_scratch` reads it, and the directory goes only after the members that use it.
MosquittoBroker::MosquittoBroker(std::unique_ptr<ScratchDir> own, const ScratchDir* scratch,
                                 Options options)
    : _own_scratch(std::move(own)),
      _scratch(scratch ? scratch : _own_scratch.get()),
      _dir(_scratch->subdir("mosquitto")),
      _port(qn708::testing::free_port()) {
    std::filesystem::create_directories(_dir / "data");
    std::string config = "listener " + std::to_string(_port) + " 127.0.0.1\n";
    // These settings stand between the two listener lines so that the TLS options apply to the
    // first listener and not to the plain one.
    config += tls_listener_settings(options.tls) + options.settings;
    if (options.tls) {
        // Neither port is in use yet, so the same number could be handed out twice. Without TLS
        // the plain port stays 0, which start() takes as none.
        while (_plain_port == 0 || _plain_port == _port)
            _plain_port = qn708::testing::free_port();
        config += "listener " + std::to_string(_plain_port) + " 127.0.0.1\n";
    }
    if (options.logins.empty()) {
        config += "allow_anonymous true\n";
    } else {
        // Written in plain text with owner-only permissions and hashed in place, so that no
        // password stands on a command line.
        std::string plain;
        for (const auto& login : options.logins)
            plain += login.user + ":" + login.password + "\n";
        const auto passwords = _scratch->write("mosquitto/passwords", plain);
        // -U replaces the plain passwords in the file with their hashes. It must run before the
        // broker reads the file.
        run_or_throw({"mosquitto_passwd", "-U", passwords.string()}, _dir / "mosquitto_passwd.log");
        config += "allow_anonymous false\npassword_file " + passwords.string() + "\n";
    }
    if (!options.acl.empty())
        config += "acl_file " + _scratch->write("mosquitto/acl", options.acl).string() + "\n";
    // Mosquitto puts its file name straight after this path, hence the slash at the end.
    config += "persistence true\npersistence_location " + (_dir / "data").string() + "/\n";
    // Zero keeps the broker's own limit.
    if (options.max_queued_messages > 0)
        config += "max_queued_messages " + std::to_string(options.max_queued_messages) + "\n";
    config += "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n";
    _config = _scratch->write("mosquitto/mosquitto.conf", config);
    // Comes after the last file is written: the broker runs as the server user and must read its
    // configuration and write to its data folder.
    qn708::testing::hand_over(_dir);
    if (options.start)
        start();
}

MosquittoBroker::~MosquittoBroker() {
    stop();
}

void MosquittoBroker::start() {
    if (_program)
        return;
    ChildProcess::Options options;
    options.log = _dir / "mosquitto.log";
    options.as_server_user = true;
    _program = std::make_unique<ChildProcess>(
        std::vector<std::string>{"mosquitto", "-c", _config.string()}, options);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // A TLS broker opens its plain listener after the TLS one: ready only when both accept.
    const auto accepting = [this] {
        return qn708::testing::port_accepts(_port) &&
               (_plain_port == 0 || qn708::testing::port_accepts(_plain_port));
    };
    while (!accepting()) {
        // A broker that has already ended, say over a bad setting, is reported at once instead of
        // after the full ten seconds.
        if (!_program->running() || std::chrono::steady_clock::now() > deadline) {
            // The log is taken for the message first. Letting go of the process then makes
            // running() false, so start() may be tried again.
            const auto log = log_text();
            _program.reset();
            throw std::runtime_error("mosquitto did not start: " + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void MosquittoBroker::stop() {
    if (!_program)
        return;
    _program->stop(SIGTERM, std::chrono::seconds(10));
    _program.reset();
}

void MosquittoBroker::crash() {
    if (!_program)
        return;
    // SIGKILL cannot be caught, so the broker gets no chance to save anything.
    _program->stop(SIGKILL, std::chrono::seconds(10));
    _program.reset();
    // With its disk: nothing of what it held comes back.
    std::filesystem::remove_all(_dir / "data");
    // The configuration still names this folder, so an empty one must be there for the next start.
    // It was made by the test's user and so needs handing over again.
    std::filesystem::create_directories(_dir / "data");
    qn708::testing::hand_over(_dir / "data");
}

// Reads the file and not the process, so the log can still be read after the broker has stopped.
std::string MosquittoBroker::log_text() const {
    return qn708::testing::read_file(_dir / "mosquitto.log");
}

// The topic lines after a "user" line hold for that user until the next one. A "+" stands for one
// level and "#" for all below, so the server may write receipts for any station but no records,
// and line1-pc07 may write only under qn708/line/line1-pc07/. Stations read the orders but cannot
// change them.
std::string line_acl(const std::vector<std::string>& stations, const std::string& server_user) {
    std::string acl = "user " + server_user +
                      "\ntopic read qn708/line/#\ntopic write qn708/line/+/receipts\n"
                      "topic write qn708/line/+/unit-blocks\n"
                      "topic readwrite qn708/servers/#\n"
                      "topic readwrite qn708/orders\n"
                      "topic write qn708/line/+/image-chunks\n";
    for (const auto& station : stations)
        acl += "\nuser " + station + "\ntopic readwrite qn708/line/" + station +
               "/#\ntopic read qn708/servers/+\ntopic read qn708/orders\n";
    return acl;
}

}  // namespace qn708::line::testing
