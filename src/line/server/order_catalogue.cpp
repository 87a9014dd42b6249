/*
 * One thread publishes the list of released orders and answers the stations' requests for pieces
 * of an order's image, both read from the database. Other threads only leave a request or a flag
 * under the mutex and then wake that thread. run opens the connection and starts afresh after an
 * error, while serve does the work on it until stopped. A flag or request is taken out under the
 * lock and worked on without it, so a slow query does not hold up the callers.
 */
#include "line/server/order_catalogue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "line/database/pg_connection.hpp"
#include "line/server/order_release.hpp"
#include "line/server/schema_migrations.hpp"

namespace qn708::line {

namespace {

// Used both as the age at which the catalogue is published again and as the longest single wait
// for notifications.
constexpr int kRepublishMs = 30000;
constexpr int kRetryMs = 2000;
constexpr std::size_t kMaxRequests = 256;

// Copies the text, since libpq's pointer is valid only as long as the result. An SQL NULL comes
// out as an empty string.
std::string cell(const Result& result, int row, int column) {
    return PQgetvalue(result.get(), row, column);
}

// A digit of PostgreSQL's encode(..., 'hex'): 0-9, a-f.
int hex_digit(char digit) {
    return digit <= '9' ? digit - '0' : digit - 'a' + 10;
}

// Digit by digit: a chunk is 64 Ki digits, decoded for every chunk a station asks for.
std::string from_hex(const std::string& hex) {
    // Two digits make one byte: "4f" gives 4 << 4 | 15, which is 79.
    std::string bytes(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
    return bytes;
}

// Compares with the names the protocol gives its states; a state added to the table has to be
// added to this list as well.
std::optional<ReleasedState> state_of(const std::string& text) {
    for (const auto state :
         {ReleasedState::Released, ReleasedState::Revoked, ReleasedState::Closed})
        if (released_state_name(state) == text)
            return state;
    return std::nullopt;
}

}  // namespace

OrderCatalogue::OrderCatalogue(std::string database_uri, std::string server, Publish publish,
                               Status status)
    : _uri(std::move(database_uri)),
      _server(std::move(server)),
      _publish(std::move(publish)),
      _status(std::move(status)) {}

OrderCatalogue::~OrderCatalogue() {
    stop();
}

void OrderCatalogue::start() {
    // Made before the thread, which uses it without a lock. Non-blocking, so that the read in
    // serve returns at once when nobody has written.
    _wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!_thread.joinable())
        _thread = std::thread([this] { run(); });
}

void OrderCatalogue::stop() {
    {
        // Set under the mutex so that the retry wait in run cannot miss it between testing
        // _stopping and falling asleep.
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    nudge();
    if (_thread.joinable())
        _thread.join();
    // Closed only after the join, because the thread waits on it until then. A second stop() finds
    // -1 and no thread to join, and does no harm.
    if (_wake_fd >= 0)
        ::close(_wake_fd);
    _wake_fd = -1;
}

// The thread sleeps in one of two places: the condition variable during the pause after an error,
// the eventfd while waiting on the database. Both are signalled, as the caller cannot tell which
// it is. The descriptor is read without the lock, so add and republish must not run alongside the
// end of stop(); LineServer stops its link first.
void OrderCatalogue::nudge() {
    _wake.notify_all();
    if (_wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(_wake_fd, &one, sizeof one);
    }
}

void OrderCatalogue::add(ImageRequest request) {
    {
        std::lock_guard lock(_mutex);
        // With 256 waiting, the next request is dropped without an answer.
        if (_requests.size() >= kMaxRequests)
            return;
        _requests.push_back(std::move(request));
    }
    nudge();
}

void OrderCatalogue::republish() {
    {
        std::lock_guard lock(_mutex);
        _republish = true;
    }
    nudge();
}

void OrderCatalogue::run() {
    while (true) {
        try {
            PgConnection connection(_uri);
            // Done on every new connection, so the table is there even when this thread is the
            // first to reach the database.
            migrate(connection, line_migrations());
            // Listening starts before the first catalogue is read, so a change made in between is
            // still notified.
            connection.exec(std::string("LISTEN ") + kOrdersChannel);
            {
                // Notifications sent while there was no connection are lost, so each new
                // connection begins by publishing.
                std::lock_guard lock(_mutex);
                _republish = true;
            }
            serve(connection);
            return;
        } catch (const std::exception& e) {
            _status("the line's orders are not published now (" + std::string(e.what()) +
                        "); trying again",
                    true);
        }
        std::unique_lock lock(_mutex);
        // Only _stopping ends this pause early; a request or a republish made meanwhile waits for
        // the next connection.
        if (_wake.wait_for(lock, std::chrono::milliseconds(kRetryMs), [this] { return _stopping; }))
            return;
    }
}

// Until stopped: the catalogue whenever asked or notified, and the waiting requests.
void OrderCatalogue::serve(PgConnection& connection) {
    auto last = std::chrono::steady_clock::now();
    while (true) {
        // Taken before the requests: a request added from here on leaves the wake-up set, so
        // the wait below returns at once for it.
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(_wake_fd, &count, sizeof count);
        std::deque<ImageRequest> requests;
        bool republish = false;
        {
            std::lock_guard lock(_mutex);
            if (_stopping)
                return;
            // Takes all waiting requests at once, leaving the shared queue empty for new ones
            // while these are answered.
            requests.swap(_requests);
            republish = std::exchange(_republish, false);
        }
        // The age is checked as well as the flag, so that a steady run of requests, each ending
        // the wait early, cannot hold the catalogue back.
        if (republish ||
            std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(kRepublishMs)) {
            publish_catalogue(connection);
            last = std::chrono::steady_clock::now();
        }
        for (const auto& request : requests)
            answer(connection, request);
        // Empty means the time ran out or the eventfd woke it; anything else is a change to the
        // orders, published on the next turn.
        if (!connection.wait_notifications(kRepublishMs, _wake_fd).empty()) {
            std::lock_guard lock(_mutex);
            _republish = true;
        }
    }
}

void OrderCatalogue::publish_catalogue(PgConnection& connection) {
    const Result rows = connection.exec(
        "SELECT order_number, state, order_text, image_sha256, octet_length(image) "
        "FROM released_orders ORDER BY released_at DESC LIMIT $1::integer",
        {std::to_string(kMaxCatalogueOrders)});
    std::vector<CatalogueEntry> entries;
    std::size_t bytes = 0;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        CatalogueEntry entry{cell(rows, row, 0), state_of(cell(rows, row, 1)).value(),
                             cell(rows, row, 2), cell(rows, row, 3),
                             std::strtoll(PQgetvalue(rows.get(), row, 4), nullptr, 10)};
        // An estimate of the entry's share of the message: a text of 1000 bytes with a number of
        // 10 counts as 1210.
        bytes += entry.order_text.size() + entry.number.size() + 200;
        // The newest first: what does not fit is the oldest.
        if (bytes > kMaxCatalogueBytes - 4096)
            break;
        entries.push_back(std::move(entry));
    }
    // Retained, so a station that subscribes later gets it from the broker at once. A failure is
    // only reported; the next publication makes up for it.
    if (!_publish(std::string(kOrderCatalogueTopic), catalogue_message(_server, entries), true))
        _status("the order catalogue is not published now (no broker); it goes when reached", true);
}

void OrderCatalogue::answer(PgConnection& connection, const ImageRequest& request) {
    ImageChunk chunk{request.order, request.sha256, request.offset, 0, {}, {}};
    // Offsets count from 0 but SQL's substring from 1, hence the + 1: offset 0 starts at byte 1.
    // Both number and hash must match, so a station never gets pieces of a different image under
    // the same order number.
    const Result found = connection.exec(
        "SELECT state, octet_length(image), "
        "encode(substring(image FROM $3::integer + 1 FOR $4::integer), 'hex') "
        "FROM released_orders WHERE order_number = $1 AND image_sha256 = $2",
        {request.order, request.sha256, std::to_string(request.offset),
         std::to_string(kImageChunkBytes)});
    if (PQntuples(found.get()) == 0) {
        chunk.problem = "no order " + request.order + " with that image is released on the line";
    } else if (cell(found, 0, 0) != "released") {
        // A revoked or closed order is still found, but its image is no longer handed out; the
        // station is told the state instead.
        chunk.problem = "order " + request.order + " is " + cell(found, 0, 0);
    } else {
        chunk.size = std::strtoll(PQgetvalue(found.get(), 0, 1), nullptr, 10);
        chunk.bytes = from_hex(cell(found, 0, 2));
    }
    // An offset equal to the size is allowed and gives an empty chunk: for an image of 100 bytes,
    // 100 passes and 101 is a problem.
    if (chunk.problem.empty() && request.offset > chunk.size)
        chunk.problem = "offset beyond the image";
    if (!chunk.problem.empty())
        chunk.bytes.clear();
    _publish(image_chunks_topic(request.station), image_chunk_message(_server, chunk), false);
}

}  // namespace qn708::line
