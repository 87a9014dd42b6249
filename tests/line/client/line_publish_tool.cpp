// Publishes a records folder on the line, as a station would, for tests that need the
// publisher in a process of its own (killed outright, or the Windows build under Wine).
//   line_publish_tool <records dir> <broker port> <station> [--until-delivered]
// The password, if any, comes from QN708_LINE_PASSWORD. Prints "publishing" once started.
// With --until-delivered it ends (status 0) once every row is acknowledged, or after 60 s
// (status 1); otherwise it runs until killed.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "device/platform/utf8_path.hpp"
#include "line/client/line_publisher.hpp"

int main(int argc, char** argv) {
    using namespace qn708::line;
    if (argc < 4) {
        std::cerr
            << "usage: line_publish_tool <records dir> <port> <station> [--until-delivered]\n";
        return 2;
    }
    const bool until_delivered = argc > 4 && std::strcmp(argv[4], "--until-delivered") == 0;
    LineSettings settings{{"", "127.0.0.1", std::atoi(argv[2])},
                          argv[3],
                          line_password(std::nullopt),
                          "qn708-flash",
                          "test"};
    LinePublisher publisher(settings, qn708::utf8_path(argv[1]));
    publisher.records_written();
    std::cout << "publishing" << std::endl;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!until_delivered)
            continue;
        const auto status = publisher.status();
        if (status.connected && status.unacknowledged == 0)
            return 0;
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "not delivered: " << status.last_error << "\n";
            return 1;
        }
    }
}
