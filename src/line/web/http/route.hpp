#pragma once

#include <functional>
#include <variant>

#include <boost/asio/ip/address.hpp>

#include "line/web/http/authentication.hpp"
#include "line/web/http/request.hpp"
#include "line/web/http/responses.hpp"
#include "line/web/http/server_context.hpp"
#include "line/web/records/csv_selection.hpp"
#include "line/web/records/export_file_name.hpp"
#include "line/web/records/record_query.hpp"
#include "line/web/records/record_store.hpp"

// What the page's server does for one request, decided from the request alone: an answer at
// once, or one of the answers that take longer, which the session carries out.
namespace qn708::line::web {

// A query on the page's query thread; it answers its own errors.
struct DatabaseQuery {
    std::function<Response(RecordStore&)> run;
};
// The connection becomes a stream of server-sent events.
struct OpenEventStream {};
// The CSV file of a search, streamed from the database.
struct CsvExport {
    CsvSelection selection;
    ExportName name;
};

struct Reply {
    using Action = std::variant<Response, DatabaseQuery, OpenEventStream, CsvExport>;
    Action action;
    // Wrong: the session answers late (wrong_token_response()) instead of `action`.
    TokenCheck token = TokenCheck::NotAsked;
};

// `local`: the address the request came to (the Host header must name this server).
Reply route(const Request& request, const ServerContext& context,
            const boost::asio::ip::address& local);

}  // namespace qn708::line::web
