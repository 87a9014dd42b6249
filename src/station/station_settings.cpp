/*
 * Holds the settings as one JSON object in memory: load() fills it, the getters read from it, the
 * setters change it, and the file changes only in save(). load() leaves two marks for save(): an
 * unreadable file blocks writing, and the bytes of an unusable one are backed up first. The six
 * keys of keys() are checked once at load, so their getters rely on them; the optional keys are
 * checked whenever they are read.
 */
#include "station/station_settings.hpp"

#include "device/job/port_quarantine.hpp"

#include "device/platform/append_file.hpp"

#include <fmt/format.h>
#include <fstream>
#include <iterator>

#include "device/platform/atomic_file.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/protocol/line_rate.hpp"
#include "device/record/process_log.hpp"

namespace qn708 {

namespace {

using Json = nlohmann::ordered_json;

// What a key's value may be. A new kind needs a case in both usable() and expectation(); without
// one its values would be refused with an empty reason.
enum class Kind { Flag, Text, RateIndex };

// One row of the table; `fallback` goes into the settings without a check, so it must itself be
// usable for `kind`.
struct Key {
    const char* name;
    Kind kind;
    Json fallback;
};

// The keys the station uses, in the order their defaults are filled in.
const std::vector<Key>& keys() {
    static const std::vector<Key> table = {
        {"hide_console", Kind::Flag, 1},  {"bin_path", Kind::Text, "bin\\vlt_app.fls"},
        {"baudrate", Kind::RateIndex, 4}, {"need_erase", Kind::Flag, 0},
        {"need_reboot", Kind::Flag, 0},   {"auto_restart", Kind::Flag, 0},
    };
    return table;
}

bool usable(const Json& value, Kind kind) {
    switch (kind) {
        case Kind::Flag:
            return value.is_number_integer() || value.is_boolean();
        case Kind::Text:
            return value.is_string();
        case Kind::RateIndex:
            if (!value.is_number_integer())
                return false;
            // Unsigned values are compared as unsigned: 18446744073709551615 read as int64_t would
            // turn into -1. The signed comparison below refuses negative numbers.
            if (value.is_number_unsigned())
                return value.get<std::uint64_t>() < LineRate::kCount;
            return value.get<std::int64_t>() >= 0 &&
                   value.get<std::int64_t>() < static_cast<std::int64_t>(LineRate::kCount);
    }
    return false;
}

// The middle of load()'s message, after the key's name: `baudrate must be a rate index from 0 to
// 4, found "fast"; 4 is used`. The range is written out here while usable() takes it from
// LineRate::kCount, so the two must be changed together.
const char* expectation(Kind kind) {
    switch (kind) {
        case Kind::Flag:
            return "must be 0 or 1";
        case Kind::Text:
            return "must be a text";
        case Kind::RateIndex:
            return "must be a rate index from 0 to 4";
    }
    return "";
}

// Any integer but 0 counts as set, so 7 and true both read as 1. Only the reading is normalised;
// the object keeps the value as the file gave it.
int as_flag(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.get<std::int64_t>() != 0 ? 1 : 0;
    return 0;
}

std::optional<std::string> read_bytes(const std::filesystem::path& path, std::string& why) {
    std::error_code ec;
    // Ruled out first, as on Linux a stream can open a directory without an error.
    if (std::filesystem::is_directory(path, ec)) {
        why = "it is a directory";
        return std::nullopt;
    }
    // Binary, so that the bytes kept for the .bak file are the original's, line endings included.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "it cannot be opened";
        return std::nullopt;
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        why = "it cannot be read";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::string settings_text(const Json& json) {
    std::string text = json.dump(4);
    // The platform's line ending; line breaks only ever stand between tokens (texts hold
    // them escaped).
    const std::string_view line_end = text_line_end();
    if (line_end != "\n") {
        std::string converted;
        // A sixteenth more leaves room for longer line ends: 1600 characters reserve 1700. A text
        // with more line breaks still fits, as the string grows.
        converted.reserve(text.size() + text.size() / 16);
        for (char c : text) {
            if (c == '\n')
                converted += line_end;
            else
                converted += c;
        }
        text = std::move(converted);
    }
    return text;
}

StationSettings StationSettings::load(std::filesystem::path path) {
    StationSettings settings;
    settings._path = std::move(path);
    const std::string name = settings._path.filename().string();
    std::error_code ec;
    if (std::filesystem::exists(settings._path, ec)) {
        std::string why;
        const auto bytes = read_bytes(settings._path, why);
        if (!bytes) {
            // The object stays empty here and gets every default below, so the station can run;
            // save() then refuses to replace the file.
            settings._unreadable = true;
            root_logger()->error("{}: {}; the defaults are used and the file is left as it is",
                                 name, why);
        } else {
            std::string why;
            try {
                // Parsed into a local, so that after a failure or a non-object `_json` is still
                // the empty object the key loop needs. An empty file is a syntax error too.
                Json parsed = Json::parse(*bytes);
                if (parsed.is_object()) {
                    settings._json = std::move(parsed);
                } else {
                    why = std::string("it holds ") + parsed.type_name();
                }
            } catch (const Json::exception& e) {
                // A syntax error, or a number beyond a double's range (out_of_range).
                why = e.what();
            }
            if (!why.empty()) {
                settings._original_to_keep = *bytes;
                root_logger()->error(
                    "{} is not a JSON object ({}); the defaults are used and the original is "
                    "kept as {}.bak when the settings are next saved",
                    name, why, name);
            }
        }
    }
    // Runs whatever became of the file, so the six keys exist afterwards. A missing key is
    // appended: a file holding only need_erase keeps it first, with the other five after it in
    // table order.
    for (const auto& key : keys()) {
        auto found = settings._json.find(key.name);
        if (found == settings._json.end()) {
            settings._json[key.name] = key.fallback;
        } else if (!usable(*found, key.kind)) {
            // Reported before the value is replaced, as the message quotes what was found.
            settings.reject(fmt::format("{} {}, found {}; {} is used", key.name,
                                        expectation(key.kind), found->dump(), key.fallback.dump()));
            *found = key.fallback;
        }
    }
    return settings;
}

// Reports one unusable value. The first one reads the file's bytes again for the backup; later
// ones find them already held.
void StationSettings::reject(const std::string& why) {
    if (!_original_to_keep && !_unreadable) {
        std::string ignored;
        _original_to_keep = read_bytes(_path, ignored);
    }
    root_logger()->error("{}: {}", _path.filename().string(), why);
}

// at() throws on a missing key. It can count on this one because load() is the only way to get a
// filled object and no setter erases any of the six.
int StationSettings::hide_console() const {
    return as_flag(_json.at("hide_console"));
}
std::string StationSettings::bin_path() const {
    return _json.at("bin_path").get<std::string>();
}
int StationSettings::baudrate() const {
    return _json.at("baudrate").get<int>();
}
int StationSettings::need_erase() const {
    return as_flag(_json.at("need_erase"));
}
int StationSettings::need_reboot() const {
    return as_flag(_json.at("need_reboot"));
}
int StationSettings::auto_restart() const {
    return as_flag(_json.at("auto_restart"));
}
unsigned StationSettings::quarantine_after() const {
    const auto found = _json.find("quarantine_after");
    if (found == _json.end())
        return kQuarantineAfterDefault;
    // The parser stores whole numbers from 0 up as unsigned, so -1, 2.5 and "3" all fail here. The
    // size is compared in 64 bits before narrowing: 1000 is taken, 1001 gives the default.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() <= 1000)
        return found->get<unsigned>();
    root_logger()->error(
        "{}: \"quarantine_after\" is not a count of boards from 0 to 1000 ({}); "
        "{} is used",
        _path.filename().string(), found->dump(), kQuarantineAfterDefault);
    return kQuarantineAfterDefault;
}

ProgrammingSettings StationSettings::programming() const {
    ProgrammingSettings settings;
    settings.image = bin_path();
    // set_baudrate() does not check its index, so one without a rate falls back to the default
    // LineRate here.
    settings.rate = LineRate::at_index(static_cast<std::size_t>(baudrate())).value_or(LineRate());
    settings.erase = need_erase() != 0;
    settings.reboot = need_reboot() != 0;
    settings.mass_production = auto_restart() != 0;
    return settings;
}

namespace {
// A missing key and a value that is not text give the same nothing; an empty text is still
// returned as a text.
std::optional<std::string> text_key(const nlohmann::ordered_json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}
}  // namespace

std::optional<std::string> StationSettings::engineer_password_hash() const {
    return text_key(_json, "engineer_password");
}
void StationSettings::set_engineer_password_hash(const std::string& hash) {
    _json["engineer_password"] = hash;
}
void StationSettings::clear_engineer_password_hash() {
    _json.erase("engineer_password");
}
std::optional<StationSettings::LineKey> StationSettings::line() const {
    const auto found = _json.find("line");
    if (found == _json.end())
        return std::nullopt;
    const auto broker = found->is_object() ? text_key(*found, "broker") : std::nullopt;
    const auto station = found->is_object() ? text_key(*found, "station") : std::nullopt;
    // Both texts are required, and a "line" that is no object ends here too, so below this point
    // `found` is an object. The doubled braces in the message are fmt's escape for single ones.
    if (!broker || !station) {
        root_logger()->error(
            "{}: \"line\" wants {{\"broker\": \"mqtt://...\", \"station\": \"...\"}}; the "
            "station publishes nothing",
            _path.filename().string());
        return std::nullopt;
    }
    const auto file = [&](const char* key) { return text_key(*found, key).value_or(""); };
    // Filled by position: all five fields are strings, so a changed order in LineKey would still
    // compile and mix them up.
    return LineKey{*broker, *station, file("ca_file"), file("cert_file"), file("key_file")};
}

std::optional<std::string> StationSettings::order_file() const {
    return text_key(_json, "order_file");
}

std::optional<std::string> StationSettings::line_order() const {
    return text_key(_json, "line_order");
}
std::vector<std::filesystem::path> StationSettings::order_keys() const {
    const auto found = _json.find("order_keys");
    if (found == _json.end())
        return {};
    // One empty path instead of an empty list: an empty list would mean that no keys are
    // configured, and so no signature is asked for.
    if (!found->is_array())
        return {std::filesystem::path()};
    std::vector<std::filesystem::path> files;
    for (const auto& entry : *found) {
        const auto given =
            entry.is_string() ? utf8_path(entry.get<std::string>()) : std::filesystem::path();
        // An empty path is passed on as it is, since joining it to the folder would name the
        // folder itself. With config.json in /opt/tool, "keys/li.pub" becomes
        // /opt/tool/keys/li.pub.
        files.push_back(given.empty() || given.is_absolute() ? given : _path.parent_path() / given);
    }
    return files;
}

void StationSettings::set_order_file(const std::optional<std::string>& file) {
    if (file)
        _json["order_file"] = *file;
    else
        _json.erase("order_file");
    // Dropped with or without a file, so that nothing given leaves neither key and no order to
    // reopen.
    _json.erase("line_order");
}

void StationSettings::set_line_order(const std::string& number) {
    _json.erase("order_file");
    _json["line_order"] = number;
}

void StationSettings::set_bin_path(const std::string& path) {
    _json["bin_path"] = path;
}
void StationSettings::set_baudrate(int index) {
    _json["baudrate"] = index;
}

// Three ints in a row: swapped arguments would compile unnoticed. The order of the assignments
// does not matter to the file, as the keys already have their places from load().
void StationSettings::set_flags(int need_erase, int need_reboot, int auto_restart) {
    _json["need_reboot"] = need_reboot;
    _json["auto_restart"] = auto_restart;
    _json["need_erase"] = need_erase;
}

bool StationSettings::save() {
    const std::string name = _path.filename().string();
    if (_unreadable) {
        root_logger()->error("{} was not readable at start-up; it is left unchanged", name);
        return false;
    }
    // The text is complete before any file is touched, so a value that cannot be written out
    // leaves the disk as it was.
    std::string text;
    try {
        text = settings_text(_json);
    } catch (const std::exception& e) {
        root_logger()->error("{} not written: {}", name, e.what());
        return false;
    }
    // The backup comes before the replacement, and if it fails config.json is not touched: the
    // original would otherwise be lost. The suffix is appended to the whole name, giving
    // config.json.bak.
    if (_original_to_keep) {
        auto backup = _path;
        backup += ".bak";
        if (auto failure = write_file_atomically(backup, *_original_to_keep)) {
            root_logger()->error("{} not written: its original could not be kept as {}: {}", name,
                                 backup.filename().string(), *failure);
            return false;
        }
        // Forgotten once it is on disk, so later saves do not write the backup again, even if the
        // write below fails.
        _original_to_keep.reset();
    }
    if (auto failure = write_file_atomically(_path, text)) {
        root_logger()->error("{} could not be written: {}", name, *failure);
        return false;
    }
    return true;
}

}  // namespace qn708
