#include "station/batch_controller.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <atomic>

#include "device/job/board_count.hpp"
#include "device/job/port_quarantine.hpp"
#include "device/order/order_board_units.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/record/process_log.hpp"
#include "line/report/order_end_words.hpp"
#include "station/station_texts.hpp"
#include "station/status/status_view.hpp"

namespace qn708 {

// One job's attempt, as the UI thread follows it: the job once it exists, and whether its
// end has been counted (an attempt ends once).
struct BatchController::AttemptWatch {
    std::weak_ptr<BaseAction> job;
    bool ended = false;
};

// The order's board a job holds (operator mode): given back once, when the board's attempt
// ends (counted if programmed) or the job ends without one. On the job's threads.
struct BatchController::OrderClaim {
    explicit OrderClaim(std::shared_ptr<OrderMode> order) : order(std::move(order)) {}

    std::shared_ptr<OrderMode> order;
    std::atomic<bool> given_back{false};

    void give_back(bool programmed) {
        if (given_back.exchange(true))
            return;
        if (const auto problem = order->countdown().release(programmed))
            root_logger()->error("order {}: count not written: {}", order->order().number,
                                 *problem);
    }

    void hear(const JobEvent& event) {
        if (const auto* ended = std::get_if<AttemptEnded>(&event))
            give_back(board_count(*ended) == BoardCount::Programmed);
        else if (std::holds_alternative<JobEnded>(event))
            give_back(false);
    }
};

namespace {

// "端口已停用: 连续 3 块失败"
std::string out_of_service_text(const PortQuarantine& quarantine) {
    return fmt::format("{}{}{}", texts::kOutOfService, quarantine.failures_in_row(),
                       texts::kOutOfServiceBoards);
}

// What the line shows of a port: the station's own status line, which keeps its last text
// where a state changes nothing on it.
line::WordsFor station_words() {
    auto shown = std::make_shared<line::PortWords>();
    return [shown](const JobState& state) {
        if (const auto view = status_view(state)) {
            shown->text = view->text;
            shown->colour = view->colour;
        }
        return *shown;
    };
}

// `show` for the port's next board, leaving the failed board on its line until the next one
// answers: the port's wait for it changes nothing there.
JobListener once_board_answers(JobListener show) {
    return [show = std::move(show),
            holding = std::make_shared<std::atomic<bool>>(true)](const JobEvent& event) {
        const auto* entered = std::get_if<PhaseEntered>(&event);
        if (holding->load() && entered && entered->phase == JobPhase::Waiting)
            return;
        holding->store(false);
        show(event);
    };
}

}  // namespace

BatchController::BatchController(StationServices services, UiQueue::Sender ui, BatchView view)
    : _services(std::move(services)), _ui(std::move(ui)), _view(std::move(view)) {
    if (!_services.console)
        _services.console = stdout_console();
}

void BatchController::say(const std::string& line) const {
    _services.console->line(line);
}

void BatchController::start_or_stop() {
    if (running()) {
        stop();
    } else {
        start();
    }
}

bool BatchController::order_lets_boards_start(const std::string& image) {
    if (!_order)
        return true;
    if (const auto problem = _order->image_problem(utf8_path(image))) {
        root_logger()->error("order {}: no board started: {}", _order->order().number,
                             describe(*problem, image));
        _view.boards_held(problem);
        return false;
    }
    if (_order->ended_on_line()) {
        root_logger()->warn("order {}: no board started: {}", _order->order().number,
                            order_end_words(*_order->line_state()));
        _view.boards_held(std::nullopt);
        return false;
    }
    // Used-up values end the order as a reached count does; a released order counts only on
    // the line, its places used up.
    const bool counted_out = !_order->line_counted() && _order->countdown().complete();
    if (counted_out || _order->units_used_up()) {
        _view.boards_held(std::nullopt);
        return false;
    }
    return true;
}

std::optional<NotStarted> BatchController::nothing_to_start() const {
    const auto ports = _view.ports();
    if (ports.empty())
        return NotStarted::NoPort;
    if (std::none_of(ports.begin(), ports.end(), [](const auto& port) { return port.second; }))
        return NotStarted::NoPortChecked;
    if (std::all_of(ports.begin(), ports.end(), [this](const auto& port) {
            return !port.second || _model.out_of_service(port.first);
        }))
        return NotStarted::AllOutOfService;
    return std::nullopt;
}

void BatchController::not_started(NotStarted why) {
    if (_view.batch_not_started)
        _view.batch_not_started(why);
}

void BatchController::start() {
    if (!order_lets_boards_start(_view.settings().image))
        return;
    _view.batch_started();
    std::vector<std::shared_ptr<BaseAction>> jobs;
    for (const auto& [port, checked] : _view.ports()) {
        say(fmt::format("{} {}", checked ? 1 : 0, port));
        if (!checked)
            continue;
        // Until the operator returns it, a port out of service starts no board; its line
        // keeps saying why.
        if (_model.out_of_service(port))
            continue;
        if (auto job = start_job(port, jobs.size()))
            jobs.push_back(std::move(job));
    }
    _model.start_batch(std::move(jobs));
    if (!_model.running()) {
        _view.batch_over();
        not_started(nothing_to_start().value_or(NotStarted::NoJob));
        return;
    }
    say("start btn process done");
}

void BatchController::job_ended_unfinished() {
    // Every job of the batch has ended and none finished: nothing runs and nothing came of
    // it (each port says why on its line), so the station is idle again rather than showing
    // a batch that runs nothing. A job that finished keeps the batch for the operator's stop.
    const auto& jobs = _model.jobs();
    if (!running() || jobs.empty())
        return;
    const bool nothing_runs = std::all_of(jobs.begin(), jobs.end(), [](const auto& job) {
        return job->state().job_ended && !job->finished.load();
    });
    if (!nothing_runs)
        return;
    const bool no_image = std::all_of(jobs.begin(), jobs.end(), [](const auto& job) {
        return job->state().failure == FailureKind::ImageNotFound;
    });
    _model.batch_ran_out();
    _view.batch_over();
    not_started(no_image ? NotStarted::ImageNotFound : NotStarted::NoJob);
}

void BatchController::stop() {
    _failed_ports.clear();
    // What each port was doing when stopped, before the stop changes it.
    std::vector<std::pair<std::string, bool>> ports;
    for (const auto& job : _model.jobs())
        ports.emplace_back(job->params.port_name, job->state().ended());
    _model.stop_batch();
    // A board stopped on its way says so until its port's next job shows its first state; a
    // port whose board had come out of its attempt keeps showing how.
    for (const auto& [port, attempt_over] : ports) {
        if (const auto line = _view.status_line(port); line && !attempt_over)
            line->show(texts::kStopped, "");
    }
    _view.batch_over();
}

bool BatchController::units_allow_board(std::size_t starting) const {
    if (!_order || !_order->units())
        return true;
    const auto left = _order->units()->standing().left;
    if (!left)
        return true;  // not known here: the board's claim says
    const auto waiting = std::count_if(_model.jobs().begin(), _model.jobs().end(),
                                       [](const std::shared_ptr<BaseAction>& job) {
                                           const JobState state = job->state();
                                           return !state.ended() && !state.board_engaged;
                                       });
    return *left > static_cast<std::uint64_t>(waiting) + starting;
}

std::shared_ptr<BaseAction> BatchController::start_job(const std::string& port,
                                                       std::size_t starting) {
    // The order's count is never exceeded: each port takes one of its remaining boards first;
    // nor are its per-board values.
    if (_order && !units_allow_board(starting))
        return nullptr;
    if (_order && !_order->line_counted() && !_order->countdown().try_claim())
        return nullptr;
    const auto line = _view.status_line(port);
    std::shared_ptr<BaseAction> job;
    try {
        job = make_job(port, line);
    } catch (const std::exception& e) {
        root_logger()->error("{}: the programming job could not be created: {}", port, e.what());
    }
    if (job)
        return job;
    say(fmt::format("{}: no programming job started", port));
    if (line)
        line->show(texts::kJobNotCreated, kRed);
    return nullptr;
}

std::shared_ptr<BaseAction> BatchController::make_job(const std::string& port,
                                                      std::shared_ptr<StatusLine> status_line) {
    JobOptions options = job_options(port);
    // In operator mode, the order's board start_job() claimed for this job.
    const auto claim =
        _order && !_order->line_counted() ? std::make_shared<OrderClaim>(_order) : nullptr;
    const auto watch = std::make_shared<AttemptWatch>();
    options.on_event = job_listener(options, std::move(status_line), claim, watch);
    std::shared_ptr<BaseAction> job;
    try {
        job = _services.make_job(std::move(options));
    } catch (...) {
        if (claim)
            claim->give_back(false);
        throw;
    }
    if (!job && claim)
        claim->give_back(false);
    watch->job = job;
    return job;
}

JobOptions BatchController::job_options(const std::string& port) const {
    JobOptions options;
    // The options on screen when the job is made: in mass production, each next board gets
    // what the operator has set by then.
    options.settings = _view.settings();
    options.port_name = port;
    options.slot = _view.slot_of(port);
    options.console = _services.console;
    options.records = _services.records;
    if (_order)
        options.order = _order->order().number;
    if (_order && _order->units()) {
        options.units = std::make_shared<OrderBoardUnits>(
            _order->units(), _order->unit_values(),
            [this, ui = _ui, port](std::uint64_t, const std::string& unit_data) {
                ui.post([this, port, unit_data] {
                    if (_view.units_claimed)
                        _view.units_claimed(port, unit_data);
                });
            });
    }
    return options;
}

JobListener BatchController::job_listener(const JobOptions& options,
                                          std::shared_ptr<StatusLine> status_line,
                                          std::shared_ptr<OrderClaim> claim,
                                          std::shared_ptr<AttemptWatch> watch) {
    // The job's events reach the UI thread through the station's queue, in order: its status
    // line, the counts at the end of the board's attempt, and the batch at the job's end.
    // What the job published before the operator stopped it is dropped. The queue belongs to
    // the station, so whatever it runs finds the controller alive.
    JobListener show_status = status_listener(options, std::move(status_line));
    JobListener tell_line = line_listener(options);
    JobListener tell_ui = ui_listener(options.port_name, std::move(watch));
    return [show_status, tell_line, claim, tell_ui](const JobEvent& event) {
        if (show_status)
            show_status(event);
        if (tell_line)
            tell_line(event);
        if (claim)
            claim->hear(event);
        tell_ui(event);
    };
}

JobListener BatchController::status_listener(const JobOptions& options,
                                             std::shared_ptr<StatusLine> status_line) {
    JobListener show;
    if (status_line)
        show = show_on_status_line(std::move(status_line), options.stop_flag);
    // A failed board stays on its line while the port waits for the next one.
    if (show && _failed_ports.erase(options.port_name) > 0)
        show = once_board_answers(std::move(show));
    return show;
}

JobListener BatchController::line_listener(const JobOptions& options) const {
    if (!_line)
        return {};
    return line::report_port(_line, {options.port_name, options.slot, options.settings.image},
                             _line_tallies, station_words());
}

JobListener BatchController::ui_listener(const std::string& port,
                                         std::shared_ptr<AttemptWatch> watch) {
    return [this, watch, port, ui = _ui](const JobEvent& event) {
        if (std::holds_alternative<JobEnded>(event)) {
            // After the job's last state reached the line: a port out of service says so there.
            ui.post([this, port] {
                if (_model.out_of_service(port))
                    tell_line_out_of_service(port);
            });
        }
        if (const auto* ended = std::get_if<AttemptEnded>(&event)) {
            ui.post([this, watch, port, ended = *ended] { attempt_ended(*watch, port, ended); });
        } else if (const auto* end = std::get_if<JobEnded>(&event); end && end->finished) {
            ui.post([this, watch] {
                if (const auto job = watch->job.lock())
                    handle_finish(job);
            });
        } else if (end) {
            ui.post([this, watch] {
                if (const auto job = watch->job.lock(); job && !job->stopped())
                    job_ended_unfinished();
            });
        }
    };
}

void BatchController::attempt_ended(AttemptWatch& watch, const std::string& port,
                                    const AttemptEnded& ended) {
    const auto job = watch.job.lock();
    if (watch.ended || !job || job->stopped())
        return;
    watch.ended = true;
    const bool in_service = !_model.out_of_service(port);
    _model.board_ended(port, ended);
    if (in_service && _model.out_of_service(port))
        show_out_of_service(port);
    if (board_count(ended) == BoardCount::Failed) {
        if (_order)
            _failed_ports.insert(port);
        if (_view.board_failed)
            _view.board_failed(port);
    }
}

void BatchController::job_finished(const std::shared_ptr<BaseAction>& job) {
    _ui.post([this, job] { handle_finish(job); });
}

void BatchController::handle_finish(const std::shared_ptr<BaseAction>& job) {
    switch (_model.job_finished(job, _view.settings().mass_production)) {
        case AfterFinish::Nothing:
            return;
        case AfterFinish::BatchOver:
            _view.batch_over();
            return;
        case AfterFinish::Restart:
            // The replacement is made once this notification has been handled, not inside it.
            ++_restarts_pending;
            _ui.post([this, job] {
                --_restarts_pending;
                restart(job);
            });
            return;
    }
}

void BatchController::restart(const std::shared_ptr<BaseAction>& job) {
    say("restart otp");
    if (!running())
        return;
    // Before each next board the order's image is checked again; once the order holds boards
    // back, ports whose board is done stay idle, showing it, and the batch ends with its last
    // board.
    const std::string& port = job->params.port_name;
    if (_model.out_of_service(port)) {
        // Nothing else runs: the station is idle rather than showing a batch of nothing.
        if (_model.jobs().empty() && _restarts_pending == 0) {
            _model.batch_ran_out();
            _view.batch_over();
            not_started(NotStarted::AllOutOfService);
        }
        return;
    }
    if (order_lets_boards_start(_view.settings().image)) {
        if (!_failed_ports.count(port))
            clear_status_line(*job);
        if (auto replacement = start_job(port)) {
            _model.add_job(std::move(replacement));
            return;
        }
    }
    if (_order && (_model.jobs().empty() || (_order->ended_on_line() && no_board_engaged()))) {
        _model.stop_batch();
        _view.batch_over();
    }
}

bool BatchController::no_board_engaged() const {
    return std::none_of(_model.jobs().begin(), _model.jobs().end(), [](const auto& job) {
        const JobState state = job->state();
        return !state.ended() && !job->stopped() && state.board_engaged;
    });
}

bool BatchController::port_has_job(const std::string& port) const {
    return std::any_of(_model.jobs().begin(), _model.jobs().end(), [&](const auto& job) {
        return job->params.port_name == port && !job->state().job_ended;
    });
}

void BatchController::order_state_changed() {
    if (!_order || !_order->ended_on_line() || !running())
        return;
    // Boards on their way finish; ports still waiting for a board stop now, and once none is
    // engaged the batch is over.
    bool engaged = false;
    for (const auto& job : _model.jobs()) {
        const JobState state = job->state();
        if (state.ended())
            continue;
        if (state.board_engaged) {
            engaged = true;
            continue;
        }
        job->force_stop();
        clear_status_line(*job);
    }
    _view.boards_held(std::nullopt);
    if (!engaged) {
        _model.stop_batch();
        _view.batch_over();
    }
}

void BatchController::return_to_service(const std::string& port) {
    if (!_model.out_of_service(port))
        return;
    say(fmt::format("{}: returned to service", port));
    _model.return_to_service(port);
    if (const auto line = _view.status_line(port))
        line->clear();
    if (_line) {
        line::PortLive idle;
        idle.port = port;
        idle.slot = _view.slot_of(port);
        idle.state = "idle";
        idle.colour = "grey";
        const auto counts = _model.counts(port);
        idle.programmed = static_cast<int>(counts.programmed);
        idle.failed = static_cast<int>(counts.failed);
        _line->port_changed(idle);
    }
    if (running() && _view.settings().mass_production && !port_has_job(port)) {
        if (auto job = start_job(port))
            _model.add_job(std::move(job));
    }
}

void BatchController::show_out_of_service(const std::string& port) {
    const auto& quarantine = _model.quarantine(port);
    root_logger()->warn("{}: out of service: {} boards failed in a row", port,
                        quarantine.failures_in_row());
    if (const auto line = _view.status_line(port))
        line->show(out_of_service_text(quarantine), kRed);
}

void BatchController::tell_line_out_of_service(const std::string& port) {
    if (!_line)
        return;
    line::report_out_of_service(*_line, {port, _view.slot_of(port), _view.settings().image},
                                _model.counts(port), out_of_service_text(_model.quarantine(port)));
}

void BatchController::clear_status_line(const BaseAction& job) const {
    if (const auto line = _view.status_line(job.params.port_name))
        line->clear();
}

}  // namespace qn708
