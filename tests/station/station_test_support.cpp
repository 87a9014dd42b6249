/*
 * Implements the helpers that let station tests control time, logs, ports and jobs. The fakes hand
 * out functions that point back to them, so each fake must outlive the station that holds its
 * function. Work for the UI thread goes through a queue, and a test waits for it by running the
 * event loop until its own marker has been reached.
 */
#include "station_test_support.hpp"

#include <spdlog/pattern_formatter.h>
#include <QCheckBox>
#include <QGridLayout>
#include <QTest>
#include <algorithm>

#include "device/record/process_log.hpp"
#include "station/qn708_otp_tool_ui.hpp"

namespace qn708::testing {

bool ui_wait(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
}

void drain_ui_queue(const QN708OtpToolUI& station) {
    // The queue runs in order, so once this marker runs everything before it has run.
    auto reached = std::make_shared<bool>(false);
    station.ui_queue().sender().post([reached] { *reached = true; });
    ui_wait([&] { return *reached; });
}

class RootLogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::string text() {
        // The same mutex that base_sink holds while it calls sink_it_(), so a reader does not see
        // a half-written record.
        std::lock_guard lock(mutex_);
        return _text;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        // The formatter adds the line end too, so records can be appended one after another.
        formatter_->format(msg, line);
        _text.append(line.data(), line.size());
    }
    void flush_() override {}

  private:
    std::string _text;
};

RootLogCapture::RootLogCapture() : _sink(std::make_shared<Sink>()) {
    _sink->set_formatter(make_formatter(kShortPattern, LineEnd::newline));
    // From here on the root logger writes to the capture as well as to its other sinks. The
    // destructor takes out this one sink by pointer and leaves the rest.
    root_logger()->sinks().push_back(_sink);
}

RootLogCapture::~RootLogCapture() {
    auto& sinks = root_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), _sink), sinks.end());
}

std::string RootLogCapture::text() const {
    return _sink->text();
}

AttemptEnded programmed_state(JobPhase phase) {
    AttemptEnded ended;
    ended.phase = phase;
    ended.outcome = JobOutcome::Succeeded;
    // Set for each success, whatever its phase: a board cannot be programmed without having
    // answered.
    ended.board_engaged = true;
    return ended;
}

AttemptEnded failed_state(JobPhase phase, FailureKind failure) {
    AttemptEnded ended;
    ended.phase = phase;
    ended.outcome = JobOutcome::Failed;
    ended.failure = failure;
    // Waiting is the phase before a board answers. FakeJob::end_attempt_as() also reads this flag
    // and does not enter the phase when it is false.
    ended.board_engaged = phase != JobPhase::Waiting;
    return ended;
}

JobFactory FakeJobs::factory() {
    return [this](JobOptions options) -> std::shared_ptr<BaseAction> {
        // Checked before the job is made, so a refused port leaves no entry in all().
        if (std::find(refuse.begin(), refuse.end(), options.port_name) != refuse.end()) {
            throw std::runtime_error("no job for " + options.port_name);
        }
        auto job = std::make_shared<FakeJob>(std::move(options));
        // Guards the list alone; `refuse` is read without the lock, so tests should set it before
        // jobs are started.
        std::lock_guard lock(_mutex);
        _jobs.push_back(job);
        return job;
    };
}

std::vector<std::shared_ptr<FakeJob>> FakeJobs::all() const {
    // Returns a copy, so a test can go through the jobs while the factory adds more.
    std::lock_guard lock(_mutex);
    return _jobs;
}

std::shared_ptr<FakeJob> FakeJobs::last_on(const std::string& port) const {
    std::lock_guard lock(_mutex);
    // Searched from the newest back, because a restarted port has several jobs in the list.
    for (auto it = _jobs.rbegin(); it != _jobs.rend(); ++it) {
        if ((*it)->params.port_name == port)
            return *it;
    }
    return nullptr;
}

PortSource FakePorts::source() {
    return [this]() -> std::optional<std::vector<std::string>> {
        // Counted before the possible throw, so failed scans are included.
        ++scans;
        if (!failure.empty())
            throw std::runtime_error(failure);
        return names;
    };
}

int row_of(const QN708OtpToolUI& station, const std::string& port) {
    QCheckBox* check = station.uart_check_frm(port);
    auto* grid = qobject_cast<QGridLayout*>(station.frm_uart_list()->layout());
    if (!check || !grid)
        return -1;
    // A check box that exists but is not in this grid gives -1 too, since indexOf() finds nothing.
    const int index = grid->indexOf(check);
    if (index < 0)
        return -1;
    int row = 0, column = 0, row_span = 0, column_span = 0;
    grid->getItemPosition(index, &row, &column, &row_span, &column_span);
    return row;
}

QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace qn708::testing
