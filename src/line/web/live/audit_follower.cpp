#include "line/web/live/audit_follower.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "line/database/notify_channels.hpp"
#include "line/database/pg_connection.hpp"
#include "line/web/records/query_connection.hpp"

namespace qn708::line::web {

namespace {

constexpr auto kRetry = std::chrono::seconds(3);
// A notification waited for at most this long before the connection is looked at again.
constexpr int kWaitMs = 30000;

std::int64_t newest_row(PgConnection& connection) {
    const Result newest = connection.exec("SELECT coalesce(max(id), 0) FROM audit_trail");
    return std::strtoll(PQgetvalue(newest.get(), 0, 0), nullptr, 10);
}

}  // namespace

AuditFollower::AuditFollower(std::string conninfo, std::function<void(std::int64_t)> newest,
                             std::function<void(const std::string&)> fault)
    : _conninfo(std::move(conninfo)),
      _newest(std::move(newest)),
      _fault(std::move(fault)),
      _wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      _thread([this] { run(); }) {}

AuditFollower::~AuditFollower() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(_wake_fd, &one, sizeof one);
    _thread.join();
    ::close(_wake_fd);
}

bool AuditFollower::stopping() {
    std::lock_guard lock(_mutex);
    return _stopping;
}

void AuditFollower::run() {
    while (!stopping()) {
        try {
            follow();
        } catch (const DatabaseError& error) {
            say_fault(error.what());
        }
        std::unique_lock lock(_mutex);
        _wake.wait_for(lock, kRetry, [this] { return _stopping; });
    }
}

// Until stopped or the connection fails: the newest row at once (rows added while the
// follower was away are in it), then again on each notice. A notice is only a cue: anyone
// connected may send one, so the row's id is read from the trail, not taken from it.
void AuditFollower::follow() {
    PgConnection connection(
        _conninfo, {{"connect_timeout", "3"}, {"application_name", "qn708-line-web-audit"}});
    connection.exec(std::string("LISTEN ") + kAuditChannel);
    connection.exec("SELECT set_config('role', $1, false)", {std::string(kPageReadOnlyRole)});
    _newest(newest_row(connection));
    _last_fault.clear();
    while (!stopping()) {
        if (!connection.wait_notifications(kWaitMs, _wake_fd).empty() && !stopping())
            _newest(newest_row(connection));
    }
}

void AuditFollower::say_fault(const std::string& fault) {
    if (fault == _last_fault)
        return;
    _last_fault = fault;
    if (_fault)
        _fault("the page does not follow the audit trail now (" + fault + "); trying again");
}

}  // namespace qn708::line::web
