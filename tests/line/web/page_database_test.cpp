// The page's database side against a real PostgreSQL: the export streams from a cursor, one
// per client; paging stops at a depth; the page's connection can only read; and the answers
// tell the database's absence (503) from the page's own faults (500) without the database's
// host or user.
#include <gtest/gtest.h>

#include <array>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "line/web/line_web_server.hpp"
#include "line/web/records/query_connection.hpp"
#include "web_test_support.hpp"

namespace qn708::line::web {
namespace {

using nlohmann::json;
using testing::http_request;
using testing::TestPostgres;

constexpr int kRecords = 100'000;  // the most one export carries

// Gives each test its own database filled with kRecords rows and a server on it. The server's
// error log is collected in `log`, so tests can compare what a client is told with what is logged.
class PageDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db = std::make_unique<TestPostgres>();
        // One statement makes all rows through generate_series, far quicker than single inserts.
        // Each row has its own second and its own order, PO-1 to PO-100000, and the export test
        // counts those orders.
        db->run(
            "INSERT INTO board_records (record_id, station, time, port, slot, image, "
            "image_sha256, rate, result, failing_phase, \"order\", image_size, erase, seconds, "
            "nak_count) SELECT gen_random_uuid(), 'line1-pc01', timestamp '2026-12-15' + n * "
            "interval '1 second', '/dev/ttyUSB0', '1-1.1', '/srv/fw/fw.bin', repeat('a', 64), "
            "'2000000', 'ok', '', 'PO-' || n, 182344, true, 1.5, 0 "
            "FROM generate_series(1, $1::int) n",
            {std::to_string(kRecords)});
        LineWebOptions options;
        options.port = 0;
        options.database = db->conninfo();
        // The server may call this from a thread of its own, hence the lock; a test that reads
        // `log` takes the same one.
        options.log_error = [this](const std::string& fault) {
            std::lock_guard lock(log_mutex);
            log += fault + "\n";
        };
        server = std::make_unique<LineWebServer>(live, options);
    }

    std::unique_ptr<TestPostgres> db;
    LiveLine live;
    std::mutex log_mutex;
    std::string log;
    // Declared last so that it is destroyed first: the server uses the live line, the log with its
    // mutex and the database above.
    std::unique_ptr<LineWebServer> server;
};

// Holds one export open by not reading on, checks what a second client request gets meanwhile,
// then reads the first to its end.
TEST_F(PageDatabaseTest, ExportStreamsOnePerClient) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket first(io);
    first.connect({asio::ip::make_address("127.0.0.1"), server->port()});
    // A reader that waits: the export is far larger than what the sockets' buffers hold.
    first.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
    asio::write(first, asio::buffer(std::string("GET /api/records.csv HTTP/1.1\r\n"
                                                "Host: 127.0.0.1\r\n\r\n")));
    asio::streambuf buffer;
    // This may read past the headers into the body. The surplus stays in `buffer`, which is why
    // `text` below starts from the buffer and not empty.
    asio::read_until(first, buffer, "\r\n\r\n");
    const std::string head{asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data())};
    EXPECT_NE(head.find("200 OK"), std::string::npos) << head;
    // Streamed: no length known ahead.
    EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;

    // The first export is still unfinished here, so the same client's second one is turned away,
    // with a hint when to try again.
    auto second = http_request(server->port(), "/api/records.csv");
    EXPECT_EQ(second.status, 429) << second.body;
    EXPECT_FALSE(second.headers["retry-after"].empty());
    // Searches go on meanwhile.
    EXPECT_EQ(http_request(server->port(), "/api/records?page_size=1").status, 200);

    // The first export whole: every record once, then the next export may start.
    std::string text{asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data())};
    boost::system::error_code error;
    std::array<char, 64 * 1024> piece{};
    // The chunk of length 0 marks the end of the body. Waiting for the connection to close instead
    // could hang, since HTTP/1.1 keeps it open by default; an error ends the loop too, and the
    // count below then shows how far it got.
    while (!error && !text.ends_with("\r\n0\r\n\r\n"))
        text.append(piece.data(), first.read_some(asio::buffer(piece), error));
    std::size_t rows = 0;
    // Counts on the raw text, chunk sizes included, so it relies on no chunk border falling inside
    // ",PO-".
    for (std::size_t at = text.find(",PO-"); at != std::string::npos;
         at = text.find(",PO-", at + 1))
        ++rows;
    EXPECT_EQ(rows, static_cast<std::size_t>(kRecords)) << error.message() << "\n" << log;
    EXPECT_EQ(http_request(server->port(), "/api/records.csv?station=line1-pc01").status, 200);
}

// The limit is on the rows skipped, (page - 1) * page_size, and not on the page number: page 201
// of 50 skips 10,000 and passes, page 202 skips 10,050 and is refused. Page 1000000 is too deep at
// any page size.
TEST_F(PageDatabaseTest, PagingStopsAtADepth) {
    const std::pair<std::string, int> cases[] = {
        {"page=21&page_size=500", 200},  // skips 10,000: the deepest page
        {"page=22&page_size=500", 400}, {"page=201&page_size=50", 200},
        {"page=202&page_size=50", 400}, {"page=1000000", 400},
    };
    for (const auto& [query, status] : cases) {
        const auto answer = http_request(server->port(), "/api/records?" + query);
        EXPECT_EQ(answer.status, status) << query << ": " << answer.body;
    }
}

TEST_F(PageDatabaseTest, ThePagesConnectionCanOnlyRead) {
    QueryConnection page(db->conninfo());
    Result role = page.run("SELECT current_user", {});
    // The connection was opened with the test's own login, so this shows that QueryConnection
    // itself changes to the read-only role.
    EXPECT_EQ(std::string(PQgetvalue(role.get(), 0, 0)), kPageReadOnlyRole);
    // Reading must work first, or the failures below could come from a connection that can do
    // nothing at all.
    EXPECT_NO_THROW(page.run("SELECT count(*) FROM board_records", {}));
    const std::vector<std::string> writes = {
        "INSERT INTO board_records SELECT * FROM board_records LIMIT 1",
        "DELETE FROM board_records",
        "UPDATE stations SET online = false",
        "TRUNCATE refused_messages",
        "CREATE TABLE page_was_here (x int)",
    };
    for (const std::string& sql : writes)
        EXPECT_THROW(page.run(sql, {}), QueryFailed) << sql;
    // Counted over the test's own connection: no refused statement left a trace in the table.
    EXPECT_EQ(db->run("SELECT count(*) FROM board_records")[0][0], std::to_string(kRecords));
}

TEST_F(PageDatabaseTest, OwnFaultsAre500AndTheDatabaseAway503WithoutItsAddress) {
    // Looks for the host, the login, the table and the SQL, the pieces that a database error
    // passed on unchanged would carry.
    const auto secret_free = [&](const std::string& body) {
        EXPECT_EQ(body.find("127.0.0.1"), std::string::npos) << body;
        EXPECT_EQ(body.find("postgres"), std::string::npos) << body;
        EXPECT_EQ(body.find("board_records"), std::string::npos) << body;
        EXPECT_EQ(body.find("SELECT"), std::string::npos) << body;
    };
    // A table the page does not find is the page's own fault, told in full in the log only.
    db->run("ALTER TABLE board_records RENAME TO board_records_moved");
    // The CSV export is the delicate one: its status goes out before the first row, so the query
    // has to fail before the answer starts for a 500 to be possible.
    for (const std::string target : {"/api/records", "/api/records.csv", "/api/stats"}) {
        const auto answer = http_request(server->port(), target);
        EXPECT_EQ(answer.status, 500) << target << ": " << answer.body;
        secret_free(answer.body);
    }
    {
        std::lock_guard lock(log_mutex);
        EXPECT_NE(log.find("board_records"), std::string::npos) << log;
    }
    // Once the table is back the same server answers again, without a restart.
    db->run("ALTER TABLE board_records_moved RENAME TO board_records");
    EXPECT_EQ(http_request(server->port(), "/api/records").status, 200);

    db->stop();
    for (const std::string target :
         {"/api/records", "/api/records.csv", "/api/stats", "/api/problems"}) {
        const auto answer = http_request(server->port(), target);
        EXPECT_EQ(answer.status, 503) << target << ": " << answer.body;
        // The client may learn that the database is away, but not where it is or who logs in.
        EXPECT_NE(answer.body.find("database"), std::string::npos) << answer.body;
        secret_free(answer.body);
    }
    // The live line is kept in memory, so it must still be served while the database is down.
    EXPECT_EQ(http_request(server->port(), "/api/line").status, 200);
}

}  // namespace
}  // namespace qn708::line::web
