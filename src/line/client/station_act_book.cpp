/*
 * Turns each add() into a file on disk, a log line and a call to the listener, in that order, so
 * whoever the listener wakes finds the file already written. When the folder cannot be made or the
 * file cannot be written, the call ends with the reason and the listener hears nothing.
 * read_act_file() goes the other way, from a file's text to an act, and leaves the station empty
 * just as add() does. The mutex guards the listener alone.
 */
#include "line/client/station_act_book.hpp"

#include <fmt/format.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <system_error>

#include "device/platform/atomic_file.hpp"
#include "device/platform/local_time.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/record/process_log.hpp"
#include "device/record/record_id.hpp"
#include "line/client/cfx_message.hpp"
#include "line/client/local_clock.hpp"

namespace qn708::line {

namespace {

// Any valid station name: an act file names no station, the one that sends it does.
constexpr std::string_view kFileStation = "station";

// Files sort by the time of their act (and, within a millisecond, by the process's own
// count), so they go out in the order they were made.
std::string file_name(const std::string& act_id) {
    // One counter serves all threads, and the numbers are zero-padded so that text order matches
    // number order: the thirteenth name made, 7 ms into its second, has "-007-0012_" before the
    // act id. After 9999 the count starts again at 0000; the act id still keeps the names apart.
    static std::atomic<unsigned> made{0};
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - seconds);
    const std::tm local = local_calendar(std::chrono::system_clock::to_time_t(seconds));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return fmt::format("{}-{:03}-{:04}_{}.act", stamp, millis.count(), made++ % 10000, act_id);
}

}  // namespace

StationActBook::StationActBook(std::filesystem::path records_dir, std::string program)
    : _folder(folder_of(records_dir)), _program(std::move(program)) {}

std::filesystem::path StationActBook::folder_of(const std::filesystem::path& records_dir) {
    return records_dir / "acts";
}

std::optional<std::string> StationActBook::add(std::string_view act, std::string subject,
                                               std::string detail) {
    const StationAct record{{},
                            new_record_id(),
                            std::string(act),
                            std::move(subject),
                            detail.substr(0, kMaxActDetailBytes),
                            iso_local_time(std::chrono::system_clock::now()),
                            _program};
    std::error_code error;
    std::filesystem::create_directories(_folder, error);
    const auto path = _folder / file_name(record.act_id);
    // A folder that already exists is no error. When it cannot be made, the write is not tried and
    // the folder's error becomes the reason.
    std::optional<std::string> problem =
        error ? std::optional(error.message())
              : write_file_atomically(path, message_text(station_act_body(record)) + "\n");
    if (problem) {
        root_logger()->error("act \"{}\" {} not written to {}: {}", record.act, record.subject,
                             utf8_text(_folder), *problem);
        return problem;
    }
    root_logger()->info("act \"{}\" {} {} (act {})", record.act, record.subject, record.detail,
                        record.act_id);
    std::function<void()> listener;
    {
        // Copied under the lock but called after its release, so a listener may call back into
        // this book without deadlock.
        std::lock_guard lock(_mutex);
        listener = _listener;
    }
    if (listener)
        call_listener("written listener", "the station's acts", listener);
    return std::nullopt;
}

void StationActBook::set_written_listener(std::function<void()> listener) {
    std::lock_guard lock(_mutex);
    _listener = std::move(listener);
}

std::optional<StationAct> read_act_file(const std::string& text) {
    // Checked in the envelope the station will send it in, by the server's own checks.
    const auto body = nlohmann::json::parse(text, nullptr, false);
    // Parsing without exceptions gives a discarded value for malformed text; that is no object
    // either, so it ends here too.
    if (!body.is_object())
        return std::nullopt;
    const std::string message =
        message_text(cfx_envelope(message_name::kStationAct, kFileStation, body));
    auto checked = read_station_act(acts_topic(kFileStation), message);
    if (auto* act = std::get_if<StationAct>(&checked)) {
        act->station.clear();
        return std::move(*act);
    }
    return std::nullopt;
}

}  // namespace qn708::line
