#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "line/web/http/connection_limits.hpp"
#include "line/web/http/event_streams.hpp"
#include "line/web/http/export_slots.hpp"
#include "line/web/http/host_check.hpp"
#include "line/web/http/monitoring.hpp"
#include "line/web/http/query_answer.hpp"
#include "line/web/http/wrong_token_delays.hpp"
#include "line/web/live/live_line.hpp"
#include "line/web/records/query_worker.hpp"

namespace qn708::line::web {

// What every connection of the page's server shares (used on the I/O thread).
struct ServerContext {
    LiveLine& live;
    std::string access_token;  // empty: every request is let in
    QueryWorker* queries;      // null: no database configured
    std::string database;      // the connection string, for the exports' own connections
    EventStreams& events;
    AllowedHosts hosts;
    ErrorLog log_error;
    Monitoring monitoring{};
    WrongTokenDelays wrong_tokens{};
    ExportSlots exports{};
    ConnectionLimits connections{};
    // A request's header must arrive whole within this, from its first byte or the last
    // answer on its connection; a connection that holds half a request is then closed.
    std::chrono::milliseconds request_deadline{10'000};
};

}  // namespace qn708::line::web
