/*
 * Streams one CSV export over an open connection, alternating between two threads. fetch() reads a
 * piece on the query thread and posts it to the connection's executor, where on_piece() writes it;
 * the completed write calls fetch() again, so reads and writes never overlap. The first piece also
 * triggers the header, and a missing piece ends the file. Each pending handler holds a shared
 * pointer to the download, which keeps it alive between steps.
 */
#include "line/web/http/csv_download.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

namespace qn708::line::web {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {
// Applies to each write, not to the whole download: every write sets the deadline anew, so a long
// export may run far beyond 30 seconds.
constexpr std::chrono::seconds kWriteTimeout{30};
}  // namespace

CsvDownload::CsvDownload(Session session, QueryWorker& worker, std::unique_ptr<CsvCursor> cursor,
                         std::unique_ptr<ExportSlots::Slot> slot, ErrorLog log)
    : _session(std::move(session)),
      _worker(worker),
      _cursor(std::move(cursor)),
      _slot(std::move(slot)),
      _log(std::move(log)),
      // HTTP/1.0 knows no chunks: the file ends with the connection.
      _chunked(_session.version >= 11) {}

void CsvDownload::start() {
    fetch();
}

void CsvDownload::fetch() {
    auto self = shared_from_this();
    // The job holds its own reference to the cursor, and next() runs only here, on the query
    // thread.
    _worker.post_unbounded([self, cursor = _cursor](RecordStore&) {
        const auto executor = self->_session.stream.get_executor();
        try {
            auto piece = cursor->next();
            asio::post(executor, [self, piece = std::move(piece)]() mutable {
                self->on_piece(std::move(piece));
            });
        } catch (...) {
            // Answered here on the query thread, as a search is: only the answer (a value)
            // goes to the connection's thread, never the exception itself.
            auto answer = failure_answer(std::current_exception(), self->_log);
            asio::post(executor, [self, answer = std::move(answer)]() mutable {
                self->on_failure(std::move(answer));
            });
        }
    });
}

void CsvDownload::on_piece(std::optional<std::string> piece) {
    if (!_began) {
        _began = true;
        // An export without any piece still gets its header: "" stands in for the first piece,
        // write_piece() skips it and fetches again, and the second empty result reaches
        // write_end(). The cursor must therefore be able to report its end twice.
        write_header(piece.value_or(""));
    } else if (piece) {
        write_piece(std::make_shared<std::string>(std::move(*piece)));
    } else {
        write_end();
    }
}

void CsvDownload::on_failure(Response answer) {
    if (!_began) {
        // Given back before the answer goes out, so the client's next export request does not find
        // its own slot still taken.
        _slot.reset();
        _session.send(std::move(answer));
        return;
    }
    // The header is out: a cut-off transfer is all that can still say it failed (the server's
    // log has the reason).
    end(false);
}

void CsvDownload::write_header(std::string first_piece) {
    auto header =
        std::make_shared<http::response<http::empty_body>>(http::status::ok, _session.version);
    add_common_headers(*header, "text/csv; charset=utf-8", Caching::None);
    header->set(http::field::content_disposition,
                "attachment; filename=\"" + _session.file_name + "\"");
    // Without chunks only the closing connection marks the end of the file, so HTTP/1.0 never
    // keeps it open, even if the client asked.
    header->keep_alive(_chunked && _session.keep_alive);
    if (_chunked)
        header->chunked(true);
    // The serializer only refers to the header, so the write handler must hold both until the
    // header is out.
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
    _session.stream.expires_after(kWriteTimeout);
    http::async_write_header(_session.stream, *serializer,
                             [self = shared_from_this(), header, serializer,
                              first = std::make_shared<std::string>(std::move(first_piece))](
                                 beast::error_code error, std::size_t) {
                                 if (error)
                                     return self->end(false);
                                 self->write_piece(first);
                             });
}

void CsvDownload::write_piece(std::shared_ptr<std::string> piece) {
    auto next = [self = shared_from_this(), piece](beast::error_code error, std::size_t) {
        if (error)
            return self->end(false);
        self->fetch();
    };
    _session.stream.expires_after(kWriteTimeout);
    // Must not be written: a chunk of size zero is what ends a chunked body, so the client would
    // take the file as complete.
    if (piece->empty())
        return fetch();
    if (_chunked)
        asio::async_write(_session.stream, http::make_chunk(asio::buffer(*piece)), next);
    else
        asio::async_write(_session.stream, asio::buffer(*piece), next);
}

void CsvDownload::write_end() {
    // HTTP/1.0 has no closing chunk to send; closing the connection completes the file.
    if (!_chunked)
        return end(false);
    _session.stream.expires_after(kWriteTimeout);
    asio::async_write(_session.stream, http::make_chunk_last(),
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                          self->end(!error && self->_session.keep_alive);
                      });
}

void CsvDownload::end(bool keep_alive) {
    // The database's cursor goes before the client may start another export.
    _worker.post_unbounded([cursor = std::move(_cursor)](RecordStore&) mutable { cursor.reset(); });
    _slot.reset();
    _session.finished(keep_alive);
}

}  // namespace qn708::line::web
