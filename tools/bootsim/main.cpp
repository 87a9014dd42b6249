// qn708-bootsim: QN708 boards on pseudo-terminals, for trying the production tool by hand.
#include <signal.h>

#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bootsim/board.hpp"
#include "bootsim/board_watch.hpp"
#include "bootsim/cli_options.hpp"

using qn708::bootsim::Board;
using qn708::bootsim::CliOptions;

// Runs the boards until SIGINT or SIGTERM. Returns 0 after a stop or --help, 1 when a board cannot
// be created and 2 for bad arguments.
int main(int argc, char** argv) {
    CliOptions options;
    try {
        options = qn708::bootsim::parse_cli(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::cerr << argv[0] << ": " << e.what() << " (see --help)\n";
        return 2;
    }
    if (options.help) {
        std::cout << qn708::bootsim::usage(argv[0]);
        return 0;
    }

    // Blocked before any thread starts, so only sigwait() below takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    qn708::bootsim::Console console;
    std::vector<std::unique_ptr<Board>> boards;
    try {
        for (unsigned i = 1; i <= options.boards; ++i) {
            auto config = options.board_config(i);
            // Only the last image is reported; a long run would pile them up.
            config.keep_images = false;
            boards.push_back(std::make_unique<Board>(config));
            console.line("board " + std::to_string(i) + ": " + boards.back()->path());
        }
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": could not create a board: " << e.what() << "\n";
        return 1;
    }

    // Declared after options, console and boards, so the threads are joined before the objects
    // they refer to are destroyed.
    std::vector<std::jthread> watchers;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        // std::jthread copies its arguments, so the shared objects go in as reference wrappers; i
        // + 1 matches the 1-based numbers printed above.
        watchers.emplace_back(qn708::bootsim::watch_board, std::ref(*boards[i]),
                              static_cast<unsigned>(i + 1), std::cref(options), std::ref(console));
    }

    int received = 0;
    // Either signal ends the run; which one arrived makes no difference.
    sigwait(&signals, &received);
    // Every watcher is asked to stop before the first join, so they wind down side by side instead
    // of one after another.
    for (auto& watcher : watchers)
        watcher.request_stop();
    // Destroying a std::jthread joins it, so this returns once all watchers have finished.
    watchers.clear();
    return 0;
}
