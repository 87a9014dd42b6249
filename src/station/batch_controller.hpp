#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/job/base_action.hpp"
#include "device/settings/programming_settings.hpp"
#include "line/report/port_report.hpp"
#include "station/order_mode.hpp"
#include "station/qt_status_line.hpp"
#include "station/station_model.hpp"
#include "station/station_services.hpp"
#include "station/ui_queue.hpp"

namespace qn708 {

// Why the operator's start started no batch, or a batch ended with nothing running.
enum class NotStarted {
    NoPort,         // no serial port found
    NoPortChecked,  // ports found, none of them checked
    // Every job of the batch ended without a board programmed, for want of the image, or
    // for reasons each port shows on its line (its port not opened, its job not made).
    ImageNotFound,
    NoJob,
    AllOutOfService,  // every checked port is out of service (failed boards in a row)
};

// What the controller needs of the window that shows it. Every call happens on the UI thread.
struct BatchView {
    // The port list in its order, each with whether its row is checked.
    std::function<std::vector<std::pair<std::string, bool>>()> ports;
    // The options on screen now: what the jobs of a batch program with.
    std::function<ProgrammingSettings()> settings;
    // The port's status line; null for a port without a row.
    std::function<std::shared_ptr<QtStatusLine>(const std::string& port)> status_line;
    // Where the port's adapter sits; empty if unknown.
    std::function<std::string(const std::string& port)> slot_of;
    // A batch starts (the window stores its settings and pauses port polling), or the station
    // is idle again (polling resumes).
    std::function<void()> batch_started;
    std::function<void()> batch_over;
    // The operator's start started nothing, for `why`; the station stays idle.
    std::function<void(NotStarted why)> batch_not_started;
    // The order holds back new boards: the image is not the order's (`problem` says how) or
    // the order's count is reached (no problem).
    std::function<void(const std::optional<ImageCheck>& problem)> boards_held;
    // A board on `port` failed (after the counts changed).
    std::function<void(const std::string& port)> board_failed;
    // The board on `port` was given its order's per-board values ("sn=00000005").
    std::function<void(const std::string& port, const std::string& unit_data)> units_claimed;
};

// Runs the station's batches: one programming job per checked port, mass production (board
// after board on each port), the operator's stop, and the counts of the boards. The window
// lays out the widgets and shows the model; this decides what runs.
//
// Everything belongs to the UI thread, except job_finished(), which may be called from any
// thread.
class BatchController {
  public:
    BatchController(StationServices services, UiQueue::Sender ui, BatchView view);

    bool running() const { return _model.running(); }
    StationModel& model() { return _model; }
    const StationModel& model() const { return _model; }
    const StationServices& services() const { return _services; }

    // The start/stop button: starts a batch when idle, stops the running one.
    void start_or_stop();
    // Operator mode: `order` decides which boards may start (its image and its count) and
    // names every record; null leaves operator mode. Takes effect with the next board.
    void set_order(std::shared_ptr<OrderMode> order) { _order = std::move(order); }
    const std::shared_ptr<OrderMode>& order() const { return _order; }
    // The released order's state on the line changed (UI thread): revoked or closed, no
    // port starts another board; ports waiting for one stop, boards on their way finish.
    void order_state_changed();
    // The line the station publishes to: every job tells it about its port; none when null.
    void set_line(std::shared_ptr<line::LinePublisher> publisher) { _line = std::move(publisher); }
    // A job for `port` with the batch's settings, its events shown on `status_line` and
    // counted; the job starts itself. May throw.
    std::shared_ptr<BaseAction> make_job(const std::string& port,
                                         std::shared_ptr<StatusLine> status_line);
    // `job` has finished (any thread): handled on the UI thread in order.
    void job_finished(const std::shared_ptr<BaseAction>& job);
    // Mass production: `job`'s port gets the next board's job.
    void restart(const std::shared_ptr<BaseAction>& job);
    // The operator returns a port taken out of service: in a mass-production batch it takes
    // its next board at once, else with the next start.
    void return_to_service(const std::string& port);

  private:
    // One job's attempt as the UI thread follows it, and the order's board a job holds.
    struct AttemptWatch;
    struct OrderClaim;

    void start();
    void stop();
    void handle_finish(const std::shared_ptr<BaseAction>& job);
    // A new job on `port`, or null when it cannot be made (then shown red on its line).
    // `starting`: jobs of this batch made before this one, not yet in the model.
    std::shared_ptr<BaseAction> start_job(const std::string& port, std::size_t starting = 0);
    // The order's per-board values allow another board: more are left than the ports whose
    // boards have not answered yet will claim.
    bool units_allow_board(std::size_t starting) const;
    // What make_job() decides, one thing each: the job's options from the options on screen,
    // and what hears its events (its status line, the line, the order's claim, the UI thread).
    JobOptions job_options(const std::string& port) const;
    JobListener job_listener(const JobOptions& options, std::shared_ptr<StatusLine> status_line,
                             std::shared_ptr<OrderClaim> claim,
                             std::shared_ptr<AttemptWatch> watch);
    JobListener status_listener(const JobOptions& options, std::shared_ptr<StatusLine> status_line);
    JobListener line_listener(const JobOptions& options) const;
    JobListener ui_listener(const std::string& port, std::shared_ptr<AttemptWatch> watch);
    // On the UI thread: the board's attempt on `port` ended; counted once.
    void attempt_ended(AttemptWatch& watch, const std::string& port, const AttemptEnded& ended);
    void clear_status_line(const BaseAction& job) const;
    // Why a start finds nothing to start: no port, or none checked.
    std::optional<NotStarted> nothing_to_start() const;
    // A job ended without finishing; if none of the batch runs, the batch is over.
    void job_ended_unfinished();
    // The port's failed boards in a row took it out of service: its line and the line's say so.
    void show_out_of_service(const std::string& port);
    void tell_line_out_of_service(const std::string& port);
    bool port_has_job(const std::string& port) const;
    // No job of the batch has a board on its way.
    bool no_board_engaged() const;
    void not_started(NotStarted why);
    void say(const std::string& line) const;
    // In operator mode: whether a new board may start with `image`; says why not.
    bool order_lets_boards_start(const std::string& image);

    StationServices _services;
    UiQueue::Sender _ui;
    BatchView _view;
    StationModel _model;
    std::shared_ptr<OrderMode> _order;
    std::shared_ptr<line::LinePublisher> _line;
    std::shared_ptr<line::PortTallies> _line_tallies = std::make_shared<line::PortTallies>();
    // Operator mode: ports whose last board failed; their red line stays until the port's
    // next board answers.
    std::set<std::string> _failed_ports;
    // Mass-production replacements asked for and not yet made.
    int _restarts_pending = 0;
};

}  // namespace qn708
