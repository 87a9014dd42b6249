// The line page's server fed from a real broker, for the browser tests, the screenshot and
// the page's benchmark: it stands in for qn708-line, subscribing to the line's topics,
// storing each production record in board_records and handing what it learns to LiveLine.
//
//   qn708-line-web-harness --broker-port N --database CONNINFO [--http-port N]
// Prints "http <port>" once listening and "subscribed" once the broker confirmed the
// subscription. Access token from QN708_LINE_TOKEN.
#include <mosquitto.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include "access_token.hpp"
#include "line_topics.hpp"
#include "line_web_server.hpp"

namespace {

using namespace qn708::line;
using nlohmann::json;

// The signal handlers only set this flag; main's loop sees it within about 50 ms and does the real
// shutdown outside the handler.
std::atomic<bool> g_stop{false};

struct PgFinish {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct MosquittoDestroy {
    void operator()(mosquitto* client) const { mosquitto_destroy(client); }
};
// libmosquitto's global state, for the program's life.
struct MosquittoLibrary {
    MosquittoLibrary() { mosquitto_lib_init(); }
    ~MosquittoLibrary() { mosquitto_lib_cleanup(); }
};

// Joins the live view and the database behind one entry point, message(), which runs on
// libmosquitto's network thread once the loop has started. `live` is shared with the web server;
// the connection is used by main only before that thread exists.
struct Harness {
    web::LiveLine live;
    std::unique_ptr<PGconn, PgFinish> connection;
    // Borrowed from `connection`, which closes it; never finish this one separately.
    PGconn* db = nullptr;

    // A missing key or a value that is not a string gives an empty string, where json's value()
    // would throw on the wrong type.
    std::string text(const json& body, const char* key) {
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    // Writes one record as a row and tells the live view only after the database took it. A
    // record_id that is already there leaves the first row as it is, and the command still
    // succeeds.
    void store(const std::string& station, const json& record) {
        // value() takes the default for a missing key but throws on a wrong type, which message()
        // catches, so such a record is dropped before any SQL runs. The numbers go out as text:
        // 1.5 seconds becomes "1.500000".
        const std::string erase = record.value("erase", false) ? "true" : "false";
        const std::string size = std::to_string(record.value("image_size", 0LL));
        const std::string seconds = std::to_string(record.value("seconds", 0.0));
        const std::string naks = std::to_string(record.value("nak_count", 0));
        // The order here is the order of $1 to $15 in the INSERT below; a new column needs its
        // place in both, and the count 15 raised in the array, the loop and the call.
        const std::string fields[] = {text(record, "record_id"),
                                      station,
                                      text(record, "time"),
                                      text(record, "port"),
                                      text(record, "slot"),
                                      text(record, "image"),
                                      text(record, "image_sha256"),
                                      text(record, "rate"),
                                      text(record, "result"),
                                      text(record, "failing_phase"),
                                      text(record, "order"),
                                      size,
                                      erase,
                                      seconds,
                                      naks};
        // These pointers borrow from `fields`, which must stay alive until PQexecParams has
        // returned.
        const char* values[15];
        for (int i = 0; i < 15; ++i)
            values[i] = fields[i].c_str();
        // With no types given the server infers each parameter from its column, and with no
        // lengths given the values are read as null-terminated text. "order" is quoted because it
        // is a reserved word in SQL.
        PGresult* result = PQexecParams(
            db,
            "INSERT INTO board_records (record_id, station, time, port, slot, image, "
            "image_sha256, rate, result, failing_phase, \"order\", image_size, erase, seconds, "
            "nak_count) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, "
            "$15) ON CONFLICT (record_id) DO NOTHING",
            15, nullptr, values, nullptr, nullptr, 0);
        // Read before PQclear, which frees the result.
        const bool stored = PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!stored)
            std::cerr << "record not stored: " << PQerrorMessage(db);
        PQclear(result);
        if (stored)
            live.record_stored(station, {fields[0], text(record, "port"), text(record, "result")});
    }

    // Sorts one broker message by its topic first and its MessageName second. Anything with an
    // unknown topic, a bad station name or no MessageBody object is dropped silently.
    void message(const mosquitto_message& message) {
        auto topic = parse_line_topic(message.topic);
        if (!topic || !valid_station_name(topic->station))
            return;
        // An empty payload is how MQTT clears a retained message, so here it means that the port
        // is gone. This has to come before the parsing, since an empty text is not JSON and would
        // be dropped.
        if (topic->kind == LineTopic::Kind::Port && message.payloadlen == 0) {
            live.port_cleared(topic->station, topic->port);
            return;
        }
        const char* payload = static_cast<const char*>(message.payload);
        // The payload has a length and no terminator, hence the two pointers. With exceptions off,
        // bad JSON gives a discarded value, which fails is_object() below.
        json envelope = json::parse(payload, payload + message.payloadlen, nullptr, false);
        if (!envelope.is_object() || !envelope.contains("MessageBody") ||
            !envelope["MessageBody"].is_object())
            return;
        const std::string name = text(envelope, "MessageName");
        const json& body = envelope["MessageBody"];
        try {
            if (name == message_name::kStationOnline) {
                live.station_online(topic->station, text(body, "Program"), text(body, "Version"));
            } else if (name == message_name::kStationOffline) {
                live.station_offline(topic->station);
            } else if (name == message_name::kStationStateChanged &&
                       topic->kind == LineTopic::Kind::Port) {
                // The port's name comes from the topic, not from the body, which is why this
                // message counts only on a port's topic.
                web::PortState state;
                state.port = topic->port;
                state.slot = text(body, "Slot");
                state.state = text(body, "State");
                state.percent = body.value("Percent", 0);
                state.failure = text(body, "Failure");
                state.failing_phase = text(body, "FailingPhase");
                state.text = text(body, "Text");
                state.colour = text(body, "Colour");
                state.programmed = body.value("Programmed", 0LL);
                state.failed = body.value("Failed", 0LL);
                live.port_state(topic->station, state);
            } else if (name == message_name::kWorkCompleted && body.contains("Record") &&
                       body["Record"].is_object()) {
                store(topic->station, body["Record"]);
            }
        } catch (const json::exception& error) {
            // One malformed message costs only itself; uncaught, the exception would leave through
            // the C library's callback.
            std::cerr << "message on " << message.topic << " ignored: " << error.what() << "\n";
        }
    }
};

int usage() {
    std::cerr << "usage: qn708-line-web-harness --broker-port N --database CONNINFO "
                 "[--http-port N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int broker_port = 0;
    int http_port = 0;
    std::string database;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--broker-port")
            broker_port = std::stoi(argv[i + 1]);
        else if (option == "--http-port")
            http_port = std::stoi(argv[i + 1]);
        else if (option == "--database")
            database = argv[i + 1];
        else
            return usage();
    }
    // Only the broker port and the database are required. An HTTP port left at 0 lets the system
    // choose one, so the line printed below asks the server for its port.
    if (broker_port <= 0 || database.empty())
        return usage();

    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::signal(SIGINT, [](int) { g_stop = true; });

    Harness harness;
    harness.connection.reset(PQconnectdb(database.c_str()));
    harness.db = harness.connection.get();
    if (PQstatus(harness.db) != CONNECTION_OK) {
        std::cerr << "database: " << PQerrorMessage(harness.db);
        return 1;
    }

    web::LineWebOptions options;
    options.port = static_cast<unsigned short>(http_port);
    options.database = database;
    options.access_token = web::load_access_token(std::nullopt);
    web::LineWebServer server(harness.live, options);
    // std::endl flushes, so a runner reading through a pipe sees the port at once.
    std::cout << "http " << server.port() << std::endl;

    // Declared before the client, and therefore cleaned up after the client is destroyed.
    MosquittoLibrary library;
    // Without an id the library makes one up, which it allows only with a clean session. &harness
    // comes back as `self` in the message callback.
    std::unique_ptr<mosquitto, MosquittoDestroy> owned(mosquitto_new(nullptr, true, &harness));
    mosquitto* client = owned.get();
    mosquitto_message_callback_set(client, [](mosquitto*, void* self, const mosquitto_message* m) {
        static_cast<Harness*>(self)->message(*m);
    });
    // Subscribing here and not once after connecting covers reconnects too: with a clean session
    // the broker forgets the subscription when the connection ends.
    mosquitto_connect_callback_set(client, [](mosquitto* mosq, void*, int rc) {
        if (rc == 0)
            mosquitto_subscribe(mosq, nullptr, "qn708/line/#", 1);
    });
    mosquitto_subscribe_callback_set(client, [](mosquitto*, void*, int, int, const int*) {
        std::cout << "subscribed" << std::endl;
    });
    if (mosquitto_connect(client, "127.0.0.1", broker_port, 30) != MOSQ_ERR_SUCCESS) {
        std::cerr << "broker unreachable\n";
        return 1;
    }
    mosquitto_loop_start(client);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The disconnect lets the network thread finish, so that the stop without force can join it.
    // After that no callback can touch the harness while it is being torn down.
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    return 0;
}
