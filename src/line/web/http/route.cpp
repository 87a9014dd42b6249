/*
 * Checks one request and picks its Reply by path. route() tests the Host, the method, the target
 * and the access token in that order, and calls dispatch() once they pass. dispatch() answers from
 * the live state, the monitoring callbacks or the built-in assets at once; for the database paths,
 * database_reply() parses the parameters and packs the work into a DatabaseQuery or CsvExport that
 * runs later. A BadRequest thrown on the way becomes a 400 in route().
 */
#include "line/web/http/route.hpp"

#include <optional>

#include "line/web/http/bad_request.hpp"
#include "line/web/http/query_string.hpp"
#include "line/web/http/web_assets.hpp"
#include "line/web/records/audit_rows.hpp"
#include "line/web/records/record_columns.hpp"

namespace qn708::line::web {

namespace {

// A 405 has to name the methods that are served in an Allow header, so the error response gets one
// here.
Response method_not_allowed() {
    Response response =
        error_response(http::status::method_not_allowed, "only GET and HEAD are served");
    response.set(http::field::allow, "GET, HEAD");
    return response;
}

// The closure owns both callables, because it runs on the query thread after route() has returned.
// Building the JSON response happens inside answer_query() too, so an error there is handled like
// one from the query itself.
DatabaseQuery json_query(std::function<nlohmann::json(RecordStore&)> query, ErrorLog log) {
    return {[query = std::move(query), log = std::move(log)](RecordStore& store) {
        return answer_query([&] { return json_response(http::status::ok, query(store)); }, log);
    }};
}

// dispatch() comes here only when the callback for the path is set, as calling an empty
// std::function would throw. Any path but /healthz is therefore taken as /metrics.
Response monitoring_answer(const std::string& path, const RequestTarget& target,
                           const ServerContext& context) {
    if (!target.params.empty())
        throw BadRequest(path + " takes no parameters");
    if (path == "/healthz") {
        const ServerHealth health = context.monitoring.health();
        // An unhealthy server still sends its JSON, under a 503, so a probe can go by the status
        // alone.
        return make_response(health.healthy ? http::status::ok : http::status::service_unavailable,
                             "application/json", health.json);
    }
    return make_response(http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
                         context.monitoring.metrics_text(context.connections.open()));
}

// The answers read from the database (its searches and exports), by path; nothing for
// another path.
std::optional<Reply> database_reply(const RequestTarget& target, const ServerContext& context) {
    const std::string& path = target.path;
    if (path == "/api/records") {
        // Parsed now rather than on the query thread, so that a bad parameter throws while route()
        // can still catch it and no query is started for it.
        const RecordQuery query = parse_record_query(target.params, true);
        // The query is captured by copy: the lambda outlives this function and its locals.
        return Reply{json_query([query](RecordStore& store) { return store.search(query); },
                                context.log_error)};
    }
    if (path == "/api/records.csv") {
        // An export passes false where the search passes true, and keeps only the filter; both the
        // selection and the file name are derived from it.
        const RecordFilter filter = parse_record_query(target.params, false).filter;
        return Reply{CsvExport{record_csv_selection(filter), record_export_name(filter)}};
    }
    if (path == "/api/audit") {
        const AuditQuery query = parse_audit_query(target.params, true);
        return Reply{json_query([query](RecordStore& store) { return store.audit(query); },
                                context.log_error)};
    }
    if (path == "/api/audit.csv") {
        const AuditFilter filter = parse_audit_query(target.params, false).filter;
        return Reply{CsvExport{audit_csv_selection(filter), audit_export_name(filter)}};
    }
    if (path == "/api/stats") {
        const StatsQuery query = parse_stats_query(target.params);
        return Reply{json_query([query](RecordStore& store) { return store.stats(query); },
                                context.log_error)};
    }
    if (path == "/api/problems") {
        if (!target.params.empty())
            throw BadRequest("/api/problems takes no parameters");
        return Reply{
            json_query([](RecordStore& store) { return store.problems(); }, context.log_error)};
    }
    if (path == "/api/orders") {
        if (!target.params.empty())
            throw BadRequest("/api/orders takes no parameters");
        return Reply{
            json_query([](RecordStore& store) { return store.orders(); }, context.log_error)};
    }
    // Lets dispatch() try its remaining paths. Whether a database is configured plays no part
    // here: context.queries is not looked at.
    return std::nullopt;
}

// The answer by path; BadRequest for parameters the path does not take.
Reply dispatch(const RequestTarget& target, const ServerContext& context) {
    const std::string& path = target.path;
    if (path == "/events")
        return {OpenEventStream{}};
    if (path == "/api/line")
        return {json_response(http::status::ok, context.live.snapshot())};
    if (path == "/api/connections")
        return {json_response(http::status::ok, context.connections.report())};
    // The move is needed because *reply is an lvalue, which a plain return would copy.
    if (auto reply = database_reply(target, context))
        return std::move(*reply);
    // Without its callback the path falls through to the asset lookup, and to a 404 if no asset
    // has that name.
    if ((path == "/healthz" && context.monitoring.health) ||
        (path == "/metrics" && context.monitoring.metrics_text))
        return {monitoring_answer(path, target, context)};
    if (const WebAsset* asset = find_web_asset(path))
        return {make_response(http::status::ok, asset->content_type, std::string(asset->data),
                              Caching::Revalidate)};
    return {error_response(http::status::not_found, "not found")};
}

}  // namespace

Reply route(const Request& request, const ServerContext& context,
            const boost::asio::ip::address& local) {
    // Two Host headers name no one server (RFC 9112, 3.2).
    if (request.count(http::field::host) > 1)
        return {error_response(http::status::bad_request, "more than one Host header")};
    const auto host = request.find(http::field::host);
    // The end test comes first because the end iterator must not be dereferenced; a request
    // without a Host gets the same 421 as one with a foreign name.
    if (host == request.end() ||
        !context.hosts.allows({host->value().data(), host->value().size()}, local))
        return {error_response(http::status::misdirected_request,
                               "this server answers only to its own names and addresses")};
    // Tested before the target is parsed, so a POST with a malformed target gets 405, not 400.
    // HEAD is routed exactly as GET from here on.
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        return {method_not_allowed()};
    try {
        const RequestTarget target = parse_request_target(
            std::string_view(request.target().data(), request.target().size()));
        const std::string& token = context.access_token;
        // With no token configured the reply keeps its default, NotAsked.
        if (token.empty())
            return dispatch(target, context);
        // Must come before check_token(): a visit is recognised by its target, and would otherwise
        // be turned away with token_required(). It brings its own check result, which goes along
        // with its response.
        if (auto visit = token_visit(target, token))
            return {std::move(visit->response), visit->check};
        if (const TokenCheck check = check_token(request, token); check != TokenCheck::Granted)
            return {token_required(), check};
        Reply reply = dispatch(target, context);
        // dispatch() knows nothing of tokens and leaves NotAsked, so the granted check is recorded
        // afterwards.
        reply.token = TokenCheck::Granted;
        return reply;
    } catch (const BadRequest& error) {
        return {error_response(http::status::bad_request, error.what())};
    }
}

}  // namespace qn708::line::web
