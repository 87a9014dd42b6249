#include "line_bed.hpp"

#include <thread>

namespace qn708::line::testing {

LineBed::LineBed(int max_queued_messages, std::string broker_settings)
    : broker(scratch, BrokerOptions{{{kServerUser, kServerPassword},
                                     {kStationA, password_of(kStationA)},
                                     {kStationB, password_of(kStationB)},
                                     {kStationC, password_of(kStationC)}},
                                    line_acl({kStationA, kStationB, kStationC}, kServerUser),
                                    max_queued_messages,
                                    true,
                                    {},
                                    std::move(broker_settings)}),
      database(scratch) {}

std::unique_ptr<ChildProcess> LineBed::start_server(const std::string& client_id, bool wait,
                                                    const std::vector<std::string>& more) {
    const std::string log =
        (scratch.path() / ("qn708-line-" + std::to_string(++_servers_started) + ".log")).string();
    ChildProcess::Options options;
    options.log = log;
    options.environment = {{"QN708_LINE_PASSWORD", kServerPassword}};
    std::vector<std::string> argv = {
        QN708_LINE_EXE,
        "--broker",
        std::string("mqtt://") + kServerUser + "@127.0.0.1:" + std::to_string(broker.port()),
        "--database",
        database.uri(),
        "--client-id",
        client_id,
        "--verbose"};
    argv.insert(argv.end(), more.begin(), more.end());
    auto server = std::make_unique<ChildProcess>(argv, options);
    if (wait) {
        if (!log_shows(*server, "subscribed to the line's topics"))
            throw std::runtime_error("qn708-line did not subscribe: " + server->log_text());
        if (database.running() && !log_shows(*server, "connected to the database"))
            throw std::runtime_error("qn708-line did not connect: " + server->log_text());
    }
    return server;
}

long long LineBed::number(const std::string& sql, const std::vector<std::string>& params) const {
    return std::stoll(database.query(sql, params).at(0).at(0).value());
}

bool log_shows(const ChildProcess& program, const std::string& text,
               std::chrono::milliseconds timeout, int times) {
    return eventually(
        [&] {
            const std::string log = program.log_text();
            int found = 0;
            for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++found;
            return found >= times;
        },
        timeout);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace qn708::line::testing
