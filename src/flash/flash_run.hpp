#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/job/download.hpp"
#include "device/job/port_quarantine.hpp"
#include "device/order/order_countdown.hpp"
#include "device/order/unit_source.hpp"
#include "device/platform/deadline.hpp"
#include "device/record/console.hpp"
#include "device/record/production_record.hpp"
#include "flash/flash_options.hpp"
#include "flash/notice_board.hpp"
#include "flash/reporter.hpp"
#include "line/protocol/released_orders.hpp"

namespace qn708::flash {

// What the programming jobs are given besides the options.
struct RunServices {
    // The jobs' own diagnostic lines; kept out of the program's output unless asked for.
    std::shared_ptr<Console> console = std::make_shared<NullConsole>();
    // Echo the port logs' records to `console` as well (off when the process-wide
    // standard-error output already shows them).
    bool echo_records = true;
    // One row per programming attempt; none when null.
    std::shared_ptr<RecordBook> records;
    DownloadLimits limits;
    // With an order (FlashOptions::order): its count, claimed before each board starts.
    std::shared_ptr<OrderCountdown> countdown;
    // With an order that has per-board data: where each board's index comes from. With an
    // order released on the line: the line's places, the one count that decides whether a
    // board starts (with or without per-board data).
    std::shared_ptr<UnitSource> units;
    // With an order released on the line: the station's own count file, a tally of the
    // boards it programmed only (a count file reset or deleted changes nothing).
    std::shared_ptr<OrderCountdown> tally;
    // With an order released on the line: its state there now (from the line's catalogue;
    // none before it came), read on the run's thread when the line has news of it.
    std::function<std::optional<line::ReleasedState>()> order_state;
    // Told once, on the run's thread, when the order ended on the line (revoked or closed).
    std::function<void(line::ReleasedState)> on_order_ended;
    // Told when the order's count file could not be written (the run then ends with status 3
    // if every board was programmed).
    std::function<void(const std::string& reason)> on_count_not_written;
    // With a line: what each job tells it about its port; none when empty.
    std::function<JobListener(const std::string& port, const std::string& slot)> line_listener;
    // Told when a port's failed boards in a row took it out of service (it takes no further
    // board; the other ports go on).
    std::function<void(const std::string& port, const std::string& slot, const PortTally& tally,
                       unsigned failures_in_row)>
        on_out_of_service;
};

// Programs the boards on every port at once, one programming job per port (the station's
// job, unchanged), and tells `reporter` where each port stands. In mass production, a port
// takes board after board until stopped.
//
// With an order, a port starts a board only when the image still matches the order (a
// mismatch starts no further board on any port and fails the run) and a board of the
// order's count could be claimed; a port that finds every remaining board claimed by other
// ports waits until one of them ends, and retires once the count is reached. An order's
// unit values are rationed the same way: a port starts a board only while more values are
// left than ports wait for a board, and retires once they are used up. An order released on
// the line that is revoked or closed there starts no further board: ports waiting for one
// stop, boards that had started finish.
class FlashRun {
  public:
    FlashRun(FlashOptions options, Reporter& reporter, RunServices services);
    ~FlashRun();
    FlashRun(const FlashRun&) = delete;
    FlashRun& operator=(const FlashRun&) = delete;

    // Runs until every port is through (in mass production: until stopped, or until no port
    // can take another board); every job's threads have ended and every port is closed on
    // return. Returns the exit status: 0 when every board that was finished got programmed
    // (and, outside mass production, every port's board was, or the order's count was
    // reached), 1 otherwise, 3 when all went well but the order's count file could not be
    // written, 4 when the order was revoked or closed on the line meanwhile.
    int run();
    // From any thread: stops every job and makes run() return.
    void request_stop();
    // Told, from any thread (also once the run is gone), that the line has news of the run's
    // order: the run reads RunServices::order_state on its own thread.
    std::function<void()> order_news_listener() const;

  private:
    // One port and the boards it takes, one after another.
    struct Lane {
        std::string port;
        std::optional<std::string> slot;  // where the port's adapter sits
        std::shared_ptr<Download> job;
        std::uint64_t job_id = 0;
        Stopwatch started;
        PortEvent now;
        JobState seen;           // the current job, as its events so far tell
        bool announced = false;  // the current board's first event went out
        bool fatal = false;      // the port, its log or the image failed: no next board
        bool retired = false;
        bool any_failure = false;  // a failed attempt or a port that could not take a board
        PortTally tally;
        PortQuarantine quarantine;
        bool claimed = false;  // holds one board of the order's count
        bool parked = false;   // waits for a board of the order's count to come free
        std::optional<std::string> wrong_image;  // the board got bytes the order does not pin
    };

    void start_job(std::size_t index);
    bool admit(std::size_t index);
    void release_claim(Lane& lane, bool programmed);
    void resume_parked();
    // No further board of the order starts; ports waiting for theirs stop (a failure of the
    // run when `failed`), boards already answering finish.
    void halt_order(const std::string& why, bool failed = true);
    // The order revoked or closed on the line: no further board starts.
    void follow_order_on_line();
    void tally_programmed();
    // The order's unit values allow another board now: some are left beyond those the ports
    // already waiting for their boards will claim.
    bool units_allow_board() const;
    void apply(const StatusNotice& notice);
    void count(Lane& lane, const AttemptEnded& ended);
    void job_ended(std::size_t index);
    void update(Lane& lane, PortState state, int percent, std::optional<std::string> error);
    void release_job(Lane& lane);
    void retire(Lane& lane);
    void stop_all();
    // With --timeout: the port still waits for its board's boot loader to answer.
    bool waits_for_answer(const Lane& lane) const;
    // How long the run may wait for news: the live display's tick, or less when a silent
    // board's time is up sooner; none when nothing is due.
    std::optional<std::chrono::milliseconds> next_wake(
        std::optional<std::chrono::milliseconds> tick) const;
    // Fails every board that has not answered within --timeout.
    void end_silent_waits();
    bool all_retired() const;
    PortEvent view(const Lane& lane) const;
    std::vector<PortEvent> views() const;
    int exit_status() const;

    FlashOptions _options;
    Reporter& _reporter;
    RunServices _services;
    std::shared_ptr<NoticeBoard> _notices = std::make_shared<NoticeBoard>();
    std::vector<Lane> _lanes;
    std::uint64_t _last_job_id = 0;
    bool _order_halted = false;  // the image no longer matches the order: no further board
    bool _count_not_written = false;
    bool _units_used_up = false;  // the order's unit values are all handed out
    std::optional<line::ReleasedState> _ended_on_line;  // revoked or closed during the run
};

}  // namespace qn708::flash
