/*
 * Runs a private mosquitto broker as a child process and watches it through a libmosquitto client.
 * The broker object writes its configuration once, in the constructor; start and stop then fork
 * and end the process, keeping the same port and data so that a restart carries on where it left
 * off. The subscriber's callbacks run on libmosquitto's network thread and fill a message list,
 * which tests read or wait on under a shared mutex and condition variable. On request it also
 * answers records with receipts, as the line's server would.
 */
#include "mosquitto_broker.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "line/protocol/line_topics.hpp"
#include "line/protocol/receipt.hpp"

namespace qn708::testing {

namespace {

// The random number keeps the folders of test programs running at the same time apart.
std::filesystem::path fresh_dir() {
    std::random_device entropy;
    auto dir =
        std::filesystem::temp_directory_path() / ("qn708-mosquitto-" + std::to_string(entropy()));
    std::filesystem::create_directories(dir);
    return dir;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A completed TCP connection is enough to show that the broker is listening; no MQTT is spoken.
bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Binds with port 0, so the system picks a free port, and getsockname reads back which one. The
// socket is closed again so that the broker can take the port.
int free_local_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// The folder and port are settled first, since the configuration text is made from both.
MosquittoBroker::MosquittoBroker(Options options) : _dir(fresh_dir()), _port(free_local_port()) {
    std::ostringstream config;
    config << "listener " << _port << " 127.0.0.1\n"
           << "persistence true\n"
           << "persistence_location " << (_dir / "data").string() << "/\n"
           << "log_dest file " << (_dir / "mosquitto.log").string() << "\n"
           << "log_type all\n";
    // Run as whoever runs the tests (as root it would switch to the mosquitto user, who cannot
    // write here).
    if (const passwd* me = ::getpwuid(::getuid()))
        config << "user " << me->pw_name << "\n";
    std::filesystem::create_directories(_dir / "data");
    // Without logins anyone may connect, and an access list is ignored; it is written only when
    // there are logins.
    if (options.logins.empty()) {
        config << "allow_anonymous true\n";
    } else {
        const auto passwords = _dir / "passwd";
        // mosquitto_passwd without -c adds to an existing file, so an empty one has to be there
        // first.
        write_text(passwords, "");
        std::filesystem::permissions(
            passwords, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        for (const auto& login : options.logins) {
            const std::string command = "mosquitto_passwd -b '" + passwords.string() + "' '" +
                                        login.user + "' '" + login.password + "'";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("mosquitto_passwd failed");
        }
        config << "allow_anonymous false\npassword_file " << passwords.string() << "\n";
        if (!options.acl.empty()) {
            write_text(_dir / "acl", options.acl);
            config << "acl_file " << (_dir / "acl").string() << "\n";
        }
    }
    write_text(_dir / "mosquitto.conf", config.str());
}

// The broker is stopped before its folder goes, as it writes there. The error code keeps
// remove_all from throwing out of a destructor.
MosquittoBroker::~MosquittoBroker() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
}

// Does nothing if the broker is already running. Returns only once connections are accepted, so a
// client may connect straight afterwards.
void MosquittoBroker::start() {
    if (_pid > 0)
        return;
    // Built before the fork, so the child need not allocate memory; a lock held by another thread
    // at the fork would stay locked there.
    const std::string config = (_dir / "mosquitto.conf").string();
    _pid = ::fork();
    if (_pid == 0) {
        // Its output is its log file; it ends with the test program, even one that crashed.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", config.c_str(), nullptr);
        ::_exit(127);
    }
    // Up to 200 tries 50 ms apart, about 10 s.
    for (int i = 0; i < 200; ++i) {
        if (accepts_connections(_port))
            return;
        int status = 0;
        // With WNOHANG this gives 0 while the broker runs and its pid once it has ended, for
        // example on a bad configuration or with 127 when exec failed. The process is then reaped,
        // so the pid is forgotten and stop will not signal it.
        if (::waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            throw std::runtime_error("mosquitto ended at once:\n" + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("mosquitto takes no connections on port " + std::to_string(_port));
}

// SIGTERM lets mosquitto save its sessions and queued messages, which a later start loads. Waiting
// for the end ensures that the old process has let go of the port and data.
void MosquittoBroker::stop() {
    if (_pid <= 0)
        return;
    ::kill(_pid, SIGTERM);
    int status = 0;
    ::waitpid(_pid, &status, 0);
    _pid = -1;
}

std::string MosquittoBroker::log() const {
    std::ifstream in(_dir / "mosquitto.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns only when the broker has confirmed the subscription, so nothing published afterwards is
// missed.
MqttSubscriber::MqttSubscriber(int port, const std::string& topic, bool persistent,
                               const std::string& user, const std::string& password)
    : _topic(topic) {
    mosquitto_lib_init();
    std::random_device entropy;
    const std::string id = "test-subscriber-" + std::to_string(entropy());
    // The third meaning of the flag is inverted: libmosquitto asks for a clean session, so
    // persistent passes false. The id stays the same for the object's life, which lets a reconnect
    // find its session again.
    _client = mosquitto_new(id.c_str(), !persistent, this);
    if (!_client)
        throw std::runtime_error("mosquitto_new failed");
    if (!user.empty())
        mosquitto_username_pw_set(_client, user.c_str(), password.c_str());
    // Set before connecting, as the network thread may call them as soon as it starts.
    mosquitto_message_callback_set(_client, &MqttSubscriber::on_message);
    mosquitto_connect_callback_set(_client, &MqttSubscriber::on_connect);
    mosquitto_subscribe_callback_set(_client, &MqttSubscriber::on_subscribe);
    mosquitto_reconnect_delay_set(_client, 1, 1, false);
    if (mosquitto_connect(_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(_client) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the test subscriber cannot connect");
    std::unique_lock lock(_mutex);
    if (!_changed.wait_for(lock, std::chrono::seconds(10), [this] { return _subscribed; }))
        throw std::runtime_error("the test subscriber did not subscribe");
}

// The disconnect comes first: loop_stop without force waits for the network thread, which ends
// only after a disconnect. Only then may the client be freed.
MqttSubscriber::~MqttSubscriber() {
    mosquitto_disconnect(_client);
    mosquitto_loop_stop(_client, false);
    mosquitto_destroy(_client);
}

// Also runs after each reconnect, so a clean session, which the broker forgets, is subscribed
// again. When the login is refused nothing is subscribed, and the constructor gives up after 10 s.
void MqttSubscriber::on_connect(mosquitto* client, void* self, int code) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    if (code != 0)
        return;
    mosquitto_subscribe(client, nullptr, subscriber->_topic.c_str(), 1);
}

void MqttSubscriber::on_subscribe(mosquitto*, void* self, int, int, const int*) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    {
        std::lock_guard lock(subscriber->_mutex);
        subscriber->_subscribed = true;
    }
    subscriber->_changed.notify_all();
}

void MqttSubscriber::on_message(mosquitto* client, void* self, const mosquitto_message* message) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    // Copied by length, since the payload has no terminating zero and libmosquitto frees the
    // message after the callback.
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    {
        // Released before answer_record is called, which locks the same mutex.
        std::lock_guard lock(subscriber->_mutex);
        subscriber->_messages.push_back({message->topic, payload, message->retain});
    }
    subscriber->_changed.notify_all();
    if (subscriber->_answers_records)
        subscriber->answer_record(client, message->topic, payload);
}

void MqttSubscriber::answer_record(mosquitto* client, const std::string& topic,
                                   const std::string& payload) {
    const auto where = line::parse_line_topic(topic);
    // Bad JSON gives a discarded value instead of an exception, which must not pass through the C
    // library that called us. Such a value is not an object, so it gets no receipt.
    const auto message = nlohmann::json::parse(payload, nullptr, false);
    if (!where || where->kind != line::LineTopic::Kind::Records || !message.is_object())
        return;
    line::RecordReceipt receipt;
    const auto id = message["MessageBody"]["TransactionID"].get<std::string>();
    std::string refusal;
    {
        std::lock_guard lock(_mutex);
        refusal = _refusal;
    }
    // An empty refusal text means that the record is reported as stored.
    if (refusal.empty())
        receipt.stored.push_back(id);
    else
        receipt.refused.push_back({id, refusal});
    const auto text = line::receipt_message("test-receipts", receipt);
    mosquitto_publish(client, nullptr, line::receipts_topic(where->station).c_str(),
                      static_cast<int>(text.size()), text.data(), 1, false);
}

std::vector<MqttSubscriber::Message> MqttSubscriber::messages() const {
    std::lock_guard lock(_mutex);
    return _messages;
}

std::vector<MqttSubscriber::Message> MqttSubscriber::on(const std::string& topic) const {
    std::vector<Message> found;
    // messages() returns a copy, so moving out of it leaves the kept list whole.
    for (auto& message : messages()) {
        if (message.topic == topic)
            found.push_back(std::move(message));
    }
    return found;
}

// The condition is tried at once, so messages already here count, and again after each change. It
// runs with the mutex held: it must use the list it is given and not call messages() or on(),
// which would lock again.
bool MqttSubscriber::wait_for(const std::function<bool(const std::vector<Message>&)>& condition,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return condition(_messages); });
}

}  // namespace qn708::testing
