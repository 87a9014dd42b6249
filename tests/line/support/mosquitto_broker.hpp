#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_program.hpp"
#include "scratch_dir.hpp"

namespace qn708::line::testing {

// Debian's mosquitto on 127.0.0.1 at a free port, with a password file and an access list as
// a line's broker has them, and persistence on: a stopped broker comes back with the sessions
// and queued messages it had.
class MosquittoBroker {
  public:
    struct Login {
        std::string user;
        std::string password;
    };
    // `acl`: the access list's text ("user NAME" / "topic read|write|readwrite PATTERN" lines).
    // `max_queued_messages`: what it keeps for a client that is away (0: no limit).
    MosquittoBroker(const ScratchDir& scratch, const std::vector<Login>& logins,
                    const std::string& acl, int max_queued_messages = 0);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    void start();
    // SIGTERM: the broker saves its sessions and queued messages, then ends.
    void stop();
    // SIGKILL, and its persistence file lost with it.
    void crash();
    void restart() {
        stop();
        start();
    }
    bool running() const { return _program != nullptr; }
    int port() const { return _port; }
    pid_t pid() const { return _program ? _program->pid() : -1; }
    std::string log_text() const;

  private:
    std::filesystem::path _dir;
    std::filesystem::path _config;
    int _port;
    std::unique_ptr<ChildProgram> _program;
};

// The access list of a line: each station's login its own topics only, the server's login
// reads everything under qn708/line/.
std::string line_acl(const std::vector<std::string>& stations, const std::string& server_user);

}  // namespace qn708::line::testing
