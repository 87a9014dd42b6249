#include "mosquitto_broker.hpp"

#include <sys/wait.h>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "free_port.hpp"
#include "run_as_user.hpp"

namespace qn708::line::testing {

namespace {
constexpr auto kStartTimeout = std::chrono::seconds(10);

void run_or_throw(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    ChildProgram program(argv, {log, false, {}, {}});
    const auto status = program.wait(std::chrono::seconds(10));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error(argv[0] + " failed: " + program.log_text());
}
}  // namespace

MosquittoBroker::MosquittoBroker(const ScratchDir& scratch, const std::vector<Login>& logins,
                                 const std::string& acl, int max_queued_messages)
    : _dir(scratch.subdir("mosquitto")), _port(free_port()) {
    // Written in plain text with owner-only permissions and hashed in place, so that no
    // password stands on a command line.
    std::string plain;
    for (const auto& login : logins)
        plain += login.user + ":" + login.password + "\n";
    const auto passwords = scratch.write("mosquitto/passwords", plain);
    run_or_throw({"mosquitto_passwd", "-U", passwords.string()}, _dir / "mosquitto_passwd.log");
    const auto acl_file = scratch.write("mosquitto/acl", acl);
    std::filesystem::create_directories(_dir / "data");
    const std::string config = "listener " + std::to_string(_port) +
                               " 127.0.0.1\n"
                               "allow_anonymous false\n"
                               "password_file " +
                               passwords.string() +
                               "\n"
                               "acl_file " +
                               acl_file.string() +
                               "\n"
                               "persistence true\n"
                               "persistence_location " +
                               (_dir / "data").string() +
                               "/\n"
                               "max_queued_messages " +
                               std::to_string(max_queued_messages) +
                               "\n"
                               "log_dest stderr\n"
                               "log_type error\nlog_type warning\nlog_type notice\n";
    _config = scratch.write("mosquitto/mosquitto.conf", config);
    hand_over(_dir);
    start();
}

MosquittoBroker::~MosquittoBroker() {
    stop();
}

void MosquittoBroker::start() {
    if (_program)
        return;
    _program = std::make_unique<ChildProgram>(
        std::vector<std::string>{"mosquitto", "-c", _config.string()},
        ChildProgram::Options{_dir / "mosquitto.log", true, {}, {}});
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!port_accepts(_port)) {
        if (!_program->running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("mosquitto did not start: " + _program->log_text());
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
    _program->stop(SIGKILL, std::chrono::seconds(10));
    _program.reset();
    // With its disk: nothing of what it held comes back.
    std::filesystem::remove_all(_dir / "data");
    std::filesystem::create_directories(_dir / "data");
    hand_over(_dir / "data");
}

std::string MosquittoBroker::log_text() const {
    return read_text(_dir / "mosquitto.log");
}

std::string line_acl(const std::vector<std::string>& stations, const std::string& server_user) {
    std::string acl = "user " + server_user +
                      "\ntopic read qn708/line/#\ntopic write qn708/line/+/receipts\n"
                      "topic readwrite qn708/servers/#\n";
    for (const auto& station : stations)
        acl += "\nuser " + station + "\ntopic readwrite qn708/line/" + station +
               "/#\ntopic read qn708/servers/+\n";
    return acl;
}

}  // namespace qn708::line::testing
