#include "device/job/download.hpp"

#include <fmt/format.h>
#include <filesystem>

#include "device/platform/deadline.hpp"
#include "device/platform/sha256.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/protocol/frames.hpp"
#include "device/protocol/text_decode.hpp"
#include "device/record/process_log.hpp"

namespace qn708 {

namespace {
constexpr unsigned kBootRate = 115200;
constexpr auto kEraseByteWait = Trans::Seconds(0.3);
constexpr auto kAliveReplyWait = Trans::Seconds(0.5);
constexpr auto kAlivePause = std::chrono::milliseconds(500);
constexpr int kSyncRun = 4;
}  // namespace

bool is_alive_reply(std::span<const std::uint8_t> answer) {
    return decode_lossy(answer.first(std::min<std::size_t>(answer.size(), 4))).find("ac") !=
           std::string::npos;
}

std::shared_ptr<Download> Download::create(JobOptions options, DownloadLimits limits,
                                           std::unique_ptr<SerialLink> port) {
    auto job = std::make_shared<Download>(Key{}, std::move(options), limits, std::move(port));
    job->start();
    return job;
}

Download::Download(Key, JobOptions options, DownloadLimits limits, std::unique_ptr<SerialLink> port)
    : BaseAction(std::move(options)),
      bin_path(params.settings.image),
      download_baudrate(params.settings.rate),
      timeout_seconds(static_cast<int>(60'000'000 / params.settings.rate.bits_per_second() + 30)),
      _limits(limits),
      _serial(port ? std::move(port) : std::make_unique<SerialPort>()) {}

void Download::start() {
    say(fmt::format("timeout {:.1f}", static_cast<double>(timeout_seconds)));
    if (log_error()) {
        fail(FailureKind::LogFailed);
        say(fmt::format("could not create the log of {}: {}", params.port_name, *log_error()));
        root_logger()->error("could not create the log of {}: {}", params.port_name, *log_error());
        end_without_threads();
        return;
    }
    try {
        _serial->open(params.port_name, kBootRate);
    } catch (const SerialError& e) {
        logger->error(e.what());
        fail(FailureKind::PortOpenFailed);
        end_without_threads();
        return;
    }
    _trans = std::make_unique<Trans>(*_serial, params.console);
    std::error_code ec;
    if (!std::filesystem::exists(utf8_path(bin_path), ec)) {
        fail(FailureKind::ImageNotFound);
        end_without_threads();
        return;
    }
    spawn([this] { do_download(); });
    say(fmt::format("thread for {} started", params.port_name));
}

void Download::do_download() {
    say("do download process");
    sync();
    if (!begin_attempt())
        return;
    if (!params.settings.erase || erase_flash() == 0)
        write_flash();
    release_board_copy();
}

void Download::sync() {
    say("qn708 sync start");
    enter(JobPhase::Waiting);
    _trans->sync();
}

int Download::erase_flash() {
    enter(JobPhase::Erasing);
    _trans->putcHex(frames::EraseFlash);
    say("Please wait for Erase flash ...");
    const Stopwatch erase_time;
    const auto limit = Deadline::after(_limits.erase_limit);
    int count = 0;
    _serial->discard_input();
    while (!limit.expired()) {
        const std::string text = decode_lossy(_trans->getc(1, kEraseByteWait));
        echo(text);
        if (text == "C") {
            if (++count >= kSyncRun) {
                echo("\n");
                say("Erase flash ok");
                logger->info("erase time use {:.4f}s", erase_time.seconds());
                return 0;
            }
        } else {
            echo(">");
            count = 0;
        }
    }
    say("Erase flash fail timeout.");
    fail(FailureKind::EraseTimeout);
    return -1;
}

namespace {
// The download watchdog for one transfer: armed at "write start", disarmed on every way out
// of the transfer, a thrown one included.
class WatchdogScope {
  public:
    WatchdogScope(Watchdog& watchdog, std::atomic<bool>& armed, std::chrono::milliseconds length,
                  const Watchdog::Spawn& spawn, std::function<void()> on_expiry)
        : _watchdog(watchdog), _armed(armed) {
        _armed = true;
        _watchdog.arm(length, spawn, std::move(on_expiry));
    }
    ~WatchdogScope() { disarm(); }
    WatchdogScope(const WatchdogScope&) = delete;
    WatchdogScope& operator=(const WatchdogScope&) = delete;
    void disarm() {
        _armed = false;
        _watchdog.disarm();
    }

  private:
    Watchdog& _watchdog;
    std::atomic<bool>& _armed;
};

// A legitimate image never times out: at least the rate's own length, and twice the time
// the image takes on the wire with every block's answer and pause, plus 30 s.
std::chrono::milliseconds watchdog_for(int rate_seconds, unsigned rate, std::size_t image_size) {
    const double blocks = static_cast<double>((image_size + 1023) / 1024);
    const double per_block = 1029.0 * 10.0 / rate + 0.010;
    const double scaled = 2.0 * blocks * per_block + 30.0;
    return std::chrono::milliseconds(
        static_cast<long long>(std::max(static_cast<double>(rate_seconds), scaled) * 1000.0));
}
}  // namespace

void Download::write_flash() {
    say("change baudrate to " + download_baudrate.text());
    enter(JobPhase::RateChange);
    _trans->change_download_baudrate(download_baudrate);
    enter(JobPhase::Transferring);
    say("write start");
    const auto length = _limits.watchdog.value_or(
        watchdog_for(timeout_seconds, download_baudrate.bits_per_second(), _image->bytes.size()));
    if (length > std::chrono::seconds(timeout_seconds) && !_limits.watchdog) {
        say(fmt::format("timeout {:.1f} for this image",
                        std::chrono::duration<double>(length).count()));
    }
    // The watchdog covers the second sync handshake and the transfer.
    // Its thread is one of the job's: it keeps the job alive while it waits.
    WatchdogScope watchdog(
        timeout_timer, _watchdog_armed, length,
        [this](std::function<void()> body) { spawn(std::move(body)); }, [this] { timeout(); });
    const Stopwatch transfer_time;
    const int result = _trans->send(*_image, [this](int percent) { write_process_cb(percent); });
    logger->info("download time use {:.4f}s", transfer_time.seconds());
    watchdog.disarm();
    if (result != 0) {
        transfer_failed(_trans->last_transfer());
        return;
    }
    if (params.settings.mass_production) {
        end_attempt(JobOutcome::Succeeded, FailureKind::None);
        enter(JobPhase::Watching);
        if (!halted())
            spawn([this] { start_detect_disconnect(); });
        return;
    }
    // The board is programmed once it took the image and, when asked for, its reboot.
    if (params.settings.reboot)
        reboot_device();
    end_attempt(JobOutcome::Succeeded, FailureKind::None);
    _serial->close();
    finish();
}

void Download::transfer_failed(const XmodemResult& transfer) {
    if (transfer.failure == XmodemFailure::PortFailed) {
        // The adapter went away mid-transfer: the same as when it goes while waiting, and
        // nothing a batch counts as done. (A stop or the watchdog closed it: their outcome
        // is already out, and this one is not published.)
        end_attempt(JobOutcome::Failed, FailureKind::PortLost, true, transfer.reason);
        _serial->close();
        return;
    }
    fail(FailureKind::TransferFailed, transfer.reason);
    _serial->close();
    finish();
}

void Download::reboot_device() {
    enter(JobPhase::Rebooting);
    say("reboot device");
    _trans->putcHex(frames::Reboot);
}

void Download::write_process_cb(int percent) {
    progress(percent);
}

void Download::start_detect_disconnect() {
    say("start_detect_disconnect");
    const unsigned rate = download_baudrate.bits_per_second();
    try {
        if (_serial->is_open() && _serial->rate() == rate) {
            say("uart is opend with " + download_baudrate.text() + " already");
            _is_connected = true;
        } else {
            _serial->reopen(rate);
            _is_connected = _serial->is_open();
            if (_is_connected)
                say("reopen uart with " + download_baudrate.text());
        }
    } catch (const SerialError& e) {
        _is_connected = false;
        logger->error(e.what());
        return;
    }
    while (_is_connected) {
        _serial->discard_input();
        _trans->putcHex(frames::QueryAlive);
        const auto answer = _trans->getc(4, kAliveReplyWait);
        if (is_alive_reply(answer)) {
            _serial->pause(kAlivePause);
            continue;
        }
        say(fmt::format("[{}]--->[{}]", params.port_name, decode_lossy(answer)));
        unconnected();
        return;
    }
}

void Download::unconnected() {
    logger->info("unconnected");
    if (halted())
        return;
    // The job stopped itself because its board is gone: its JobEnded says it finished.
    finished = true;
    stop_port();
}

void Download::timeout() {
    // Only while the transfer still runs: once it has ended, its own result stands.
    if (!end_attempt_if(JobOutcome::Failed, FailureKind::TimedOut,
                        [this] { return _watchdog_armed.load(); }))
        return;
    stop_port();
}

void Download::stop_port() {
    timeout_timer.disarm();
    halt();
    _serial->close();
}

void Download::force_stop() {
    timeout_timer.disarm();
    BaseAction::force_stop();
    _serial->close();
}

}  // namespace qn708

namespace qn708 {

bool Download::begin_attempt() {
    {
        std::lock_guard lock(_attempt_mutex);
        _attempt_time = Stopwatch();
        _attempt_open = true;
    }
    // Read once, here, and sent from this copy: the board gets exactly the bytes its record
    // names, whatever happens to the file meanwhile.
    SharedImage image;
    try {
        image = load_image(utf8_path(bin_path));
    } catch (const ImageNotFound&) {
        fail(FailureKind::ImageNotFound);
        return false;
    } catch (const std::runtime_error& e) {
        // The image could not be read: nothing of it reached the board.
        logger->error("job ended: {}", e.what());
        fail(FailureKind::TransferFailed, e.what());
        return false;
    }
    {
        std::lock_guard lock(_attempt_mutex);
        _file_sha256 = image->sha256;
        _file_image = image;
    }
    std::string unit_data;
    if (params.units && !claim_units(image, unit_data))
        return false;
    std::lock_guard lock(_attempt_mutex);
    _image_size = image->bytes.size();
    _image_sha256 = image->sha256;
    _image = std::move(image);
    _unit_data = std::move(unit_data);
    return true;
}

void Download::release_board_copy() {
    // The file's copy stays with the job (every job shares it); a board's own copy, its unit
    // values written in, is as large as the image and is not kept once it was sent.
    std::lock_guard lock(_attempt_mutex);
    _image = _file_image;
}

bool Download::claim_units(SharedImage& image, std::string& unit_data) {
    // The board's own copy: the shared one stays as the file is, for every other board.
    auto copy = std::make_shared<ImageCopy>();
    copy->bytes = image->bytes;
    const UnitsWait wait{stop_token(), [this](const std::string& reason) {
                             logger->warn("waiting: {}", reason);
                             await_index(reason);
                         }};
    const BoardUnitsClaim claim = params.units->claim_into(copy->bytes, wait);
    if (const auto* refused = std::get_if<BoardUnitsRefused>(&claim)) {
        // A stop ended the wait: the stop's outcome stands.
        if (halted())
            return false;
        logger->error("no unit values for this board: {}", refused->reason);
        fail(refused->used_up ? FailureKind::UnitsUsedUp : FailureKind::UnitsUnavailable,
             refused->reason);
        return false;
    }
    unit_data = std::get<BoardUnitsWritten>(claim).unit_data;
    {
        // On record from here: a stop's row names the values it voids.
        std::lock_guard lock(_attempt_mutex);
        _unit_data = unit_data;
    }
    // Stopped while the values were claimed: the stop's outcome is out, so settle them here.
    if (halted()) {
        params.units->settle(false);
        return false;
    }
    Sha256 sha;
    sha.update(copy->bytes);
    copy->sha256 = sha.hex_digest();
    // A place without values (an order counted by the line alone) has nothing to say here.
    if (!unit_data.empty())
        logger->info("unit values {}", unit_data);
    image = std::move(copy);
    return true;
}

std::optional<AttemptFacts> Download::attempt_facts() const {
    std::lock_guard lock(_attempt_mutex);
    if (!_attempt_open)
        return std::nullopt;
    AttemptFacts facts;
    facts.image_size = _image_size;
    facts.image_sha256 = _image_sha256;
    facts.seconds = _attempt_time.seconds();
    facts.nak_count = _trans ? _trans->error_count() : 0;
    facts.unit_data = _unit_data;
    facts.file_sha256 = _file_sha256;
    return facts;
}

}  // namespace qn708
