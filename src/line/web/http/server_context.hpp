#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "line/web/http/event_streams.hpp"
#include "line/web/http/export_slots.hpp"
#include "line/web/http/host_check.hpp"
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
    WrongTokenDelays wrong_tokens{};
    ExportSlots exports{};
    std::atomic<std::size_t> sessions{0};
};

}  // namespace qn708::line::web
