#pragma once

#include <sys/types.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "scratch_dir.hpp"

namespace qn708::line::testing {

struct BrokerLogin {
    std::string user;
    std::string password;
};
// A listener over TLS: the broker's certificate and key, the CA its clients' certificates are
// checked against.
struct BrokerTlsListener {
    std::filesystem::path ca_file;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    // require_certificate and use_identity_as_username: a client's certificate is its login
    // (its common name), no password.
    bool certificate_as_login = false;
};

// How a MosquittoBroker is set up; every field may stay as it is.
struct BrokerOptions {
    std::vector<BrokerLogin> logins;  // empty: anonymous clients allowed
    // The access list's text ("user NAME" / "topic read|write|readwrite PATTERN" lines).
    std::string acl;
    int max_queued_messages = 0;  // what it keeps for a client that is away (0: its default)
    bool start = true;            // false: started later by start()
    std::optional<BrokerTlsListener> tls = {};  // its one listener over TLS instead of plain
    // More of mosquitto.conf, after the listener's line (shipped_broker_settings()).
    std::string settings = {};
};

// Debian's mosquitto on 127.0.0.1 at a free port, run by the server user, with persistence on:
// a stopped broker comes back with the sessions, queued messages and retained states it had.
// With logins it has a password file and, given one, an access list as a line's broker has
// them; without, it lets anonymous clients in.
class MosquittoBroker {
  public:
    using Login = BrokerLogin;
    using Options = BrokerOptions;
    // In a scratch directory of its own.
    explicit MosquittoBroker(Options options = {});
    // In `scratch`, which outlives the broker.
    MosquittoBroker(const qn708::testing::ScratchDir& scratch, Options options);
    MosquittoBroker(const qn708::testing::ScratchDir& scratch, const std::vector<Login>& logins,
                    const std::string& acl, int max_queued_messages = 0)
        : MosquittoBroker(scratch, Options{logins, acl, max_queued_messages, true}) {}
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Waits until it takes connections.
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
    // With a TLS listener: a plain one beside it on 127.0.0.1, for the test's own observers.
    int plain_port() const { return _plain_port; }
    pid_t pid() const { return _program ? _program->pid() : -1; }
    std::string log_text() const;

  private:
    MosquittoBroker(std::unique_ptr<qn708::testing::ScratchDir> own,
                    const qn708::testing::ScratchDir* scratch, Options options);

    std::unique_ptr<qn708::testing::ScratchDir> _own_scratch;
    const qn708::testing::ScratchDir* _scratch;
    std::filesystem::path _dir;
    std::filesystem::path _config;
    int _port;
    int _plain_port = 0;
    std::unique_ptr<qn708::testing::ChildProcess> _program;
};

// The settings of a line's broker as packaging/line/mosquitto-line.conf ships them, without
// what names the machine's own places (listeners, files, logging), which the test broker
// gives itself.
std::string shipped_broker_settings(const std::filesystem::path& shipped_conf);

// The access list of a line: each station's login its own topics only, the server's login
// reads everything under qn708/line/.
std::string line_acl(const std::vector<std::string>& stations, const std::string& server_user);

}  // namespace qn708::line::testing
