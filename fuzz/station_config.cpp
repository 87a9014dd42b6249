// Feeds a station's config.json, as a person may have edited it, to the station's own
// settings: read (every unusable value replaced by its default), changed as the start button
// changes it, written back and read again. Unknown keys must come back as they were, and
// what was written must read back unchanged; an unusable file is kept beside it as .bak.
// The line key is read as the station reads it, its broker address parsed.

#include <spdlog/spdlog.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "device/record/process_log.hpp"
#include "line/protocol/line_topics.hpp"
#include "station/station_settings.hpp"
#include "support/scratch_folder.hpp"

namespace {

using qn708::StationSettings;
using Json = nlohmann::ordered_json;

const char* const kStationKeys[] = {"hide_console", "bin_path",    "baudrate",
                                    "need_erase",   "need_reboot", "auto_restart"};

bool station_key(const std::string& key) {
    for (const char* own : kStationKeys) {
        if (key == own)
            return true;
    }
    return false;
}

void read_line_key(const StationSettings& settings) {
    const auto line = settings.line();
    if (!line)
        return;
    try {
        qn708::line::parse_broker_url(line->broker);
    } catch (const std::invalid_argument&) {
        // Said to the operator by the station; nothing to publish to.
    }
    qn708::line::url_without_password(line->broker);
    qn708::line::valid_station_name(line->station);
}

void check(bool holds) {
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        qn708::root_logger()->set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;
    const auto folder = qn708::fuzz::scratch_folder() / "station";
    qn708::fuzz::empty_folder(folder);
    const auto file = folder / "config.json";
    const std::string_view original(reinterpret_cast<const char*>(data), size);
    qn708::fuzz::write_file(file, original);

    StationSettings settings = StationSettings::load(file);
    const Json read = settings.json();
    settings.programming();
    settings.engineer_password_hash();
    settings.order_file();
    read_line_key(settings);
    // What "开始烧录" saves: the options on screen.
    settings.set_bin_path("bin/vlt_app.fls");
    settings.set_baudrate(2);
    settings.set_flags(1, 0, 1);
    if (!settings.save())
        return 0;

    const StationSettings again = StationSettings::load(file);
    check(again.json() == settings.json());
    for (const auto& [key, value] : read.items()) {
        if (!station_key(key))
            check(again.json().contains(key) && again.json().at(key) == value);
    }
    const auto backup = qn708::fuzz::read_file(folder / "config.json.bak");
    check(backup.empty() || backup == original);
    return 0;
}
