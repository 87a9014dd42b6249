#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/tcp_stream.hpp>

#include "line/web/http/export_slots.hpp"
#include "line/web/http/query_answer.hpp"
#include "line/web/http/responses.hpp"
#include "line/web/records/csv_cursor.hpp"
#include "line/web/records/query_worker.hpp"

namespace qn708::line::web {

// One CSV export on its way to the client: each piece is read on the query thread and
// written (chunked) before the next is read, so memory holds one piece whatever the size.
// A failure before the first piece is answered as any query's; after it, the connection ends
// (the client sees a cut-off file, never a short one that looks whole).
class CsvDownload : public std::enable_shared_from_this<CsvDownload> {
  public:
    struct Session {
        boost::beast::tcp_stream& stream;
        unsigned version;
        bool keep_alive;
        std::string file_name;  // export_file_name()
        // The answer when the export fails before it began.
        std::function<void(Response)> send;
        // After the last piece; `keep_alive` false: the connection is to be closed.
        std::function<void(bool keep_alive)> finished;
    };

    CsvDownload(Session session, QueryWorker& worker, std::unique_ptr<CsvCursor> cursor,
                std::unique_ptr<ExportSlots::Slot> slot, ErrorLog log);
    void start();

  private:
    void fetch();
    void on_piece(std::optional<std::string> piece);
    // The failure's answer, made (and its fault logged) on the query thread.
    void on_failure(Response answer);
    void write_header(std::string first_piece);
    void write_piece(std::shared_ptr<std::string> piece);
    void write_end();
    void end(bool keep_alive);

    Session _session;
    QueryWorker& _worker;
    std::shared_ptr<CsvCursor> _cursor;
    std::unique_ptr<ExportSlots::Slot> _slot;
    ErrorLog _log;
    bool _began = false;
    bool _chunked = true;
};

}  // namespace qn708::line::web
