/*
 * Turns SIGINT, SIGTERM and SIGHUP into values returned by a blocking call: the constructor blocks
 * them in the calling thread, and wait() takes them one by one with sigwait().
 */
#include "line/server/server_signals.hpp"

#include <pthread.h>
#include <signal.h>

namespace qn708::line {

namespace {
sigset_t server_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}
}  // namespace

ServerSignals::ServerSignals() {
    const sigset_t set = server_signals();
    // New threads inherit this mask, so it has to be set before they start.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ServerSignals::Received ServerSignals::wait() {
    const sigset_t set = server_signals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        if (signal == SIGHUP)
            return {SignalRequest::reload, "SIGHUP"};
        return {SignalRequest::stop, signal == SIGINT ? "SIGINT" : "SIGTERM"};
    }
}

}  // namespace qn708::line
