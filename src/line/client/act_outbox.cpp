#include "line/client/act_outbox.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "device/platform/utf8_path.hpp"
#include "device/record/process_log.hpp"
#include "line/client/cfx_message.hpp"
#include "line/client/station_act_book.hpp"

namespace qn708::line {

namespace {

constexpr std::uintmax_t kMaxActFileBytes = 16 * 1024;

std::optional<std::string> file_text(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > kMaxActFileBytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
        return std::nullopt;
    return text.str();
}

}  // namespace

ActOutbox::ActOutbox(const std::filesystem::path& records_dir, std::string station)
    : _folder(StationActBook::folder_of(records_dir)), _station(std::move(station)) {}

void ActOutbox::scan() {
    std::error_code error;
    if (!std::filesystem::is_directory(_folder, error))
        return;
    for (std::filesystem::directory_iterator it(_folder, error), end; !error && it != end;
         it.increment(error)) {
        const auto& path = it->path();
        const std::string name = utf8_text(path.filename());
        if (path.extension() != ".act" || _waiting.contains(name) || _unreadable.contains(name) ||
            !it->is_regular_file(error))
            continue;
        read_file(path);
    }
    if (error)
        say_once("scan " + error.message(),
                 "the acts in " + utf8_text(_folder) + " cannot be looked at: " + error.message());
}

void ActOutbox::read_file(const std::filesystem::path& file) {
    const std::string name = utf8_text(file.filename());
    const auto text = file_text(file);
    const auto act = text ? read_act_file(*text) : std::nullopt;
    if (!act) {
        _unreadable.insert(name);
        say_once(name, "act file " + utf8_text(file) +
                           " does not read as an act and is not sent; it stays as it is");
        return;
    }
    _waiting[name] = {
        act->act_id, file,
        message_text(cfx_envelope(message_name::kStationAct, _station, station_act_body(*act))),
        false};
}

std::map<std::string, ActOutbox::Waiting>::iterator ActOutbox::find(const std::string& act_id) {
    return std::find_if(_waiting.begin(), _waiting.end(),
                        [&](const auto& entry) { return entry.second.act_id == act_id; });
}

std::vector<ActOutbox::Act> ActOutbox::take(std::size_t max) {
    std::vector<Act> acts;
    for (auto& [name, waiting] : _waiting) {
        if (acts.size() >= max)
            break;
        if (waiting.handed_out)
            continue;
        waiting.handed_out = true;
        acts.push_back({waiting.act_id, waiting.payload});
    }
    return acts;
}

void ActOutbox::rewind() {
    for (auto& [name, waiting] : _waiting)
        waiting.handed_out = false;
}

bool ActOutbox::stored(const std::string& act_id) {
    const auto it = find(act_id);
    if (it == _waiting.end())
        return false;
    std::error_code error;
    std::filesystem::remove(it->second.file, error);
    if (error)
        say_once("remove " + it->first, "act file " + utf8_text(it->second.file) +
                                            " is in the line's audit trail but cannot be "
                                            "removed: " +
                                            error.message());
    // Never sent again, whether or not its file could go.
    _unreadable.insert(it->first);
    _waiting.erase(it);
    return true;
}

bool ActOutbox::refused(const std::string& act_id, const std::string& reason) {
    const auto it = find(act_id);
    if (it == _waiting.end())
        return false;
    const auto apart = _folder / "refused";
    std::error_code error;
    std::filesystem::create_directories(apart, error);
    if (!error)
        std::filesystem::rename(it->second.file, apart / it->second.file.filename(), error);
    say_once("refused " + act_id, "the line server refused act " + act_id + ": " + reason +
                                      (error ? "; its file stays in " + utf8_text(_folder)
                                             : "; its file is kept in " + utf8_text(apart)));
    _unreadable.insert(it->first);
    _waiting.erase(it);
    return true;
}

void ActOutbox::say_once(const std::string& key, const std::string& text) {
    if (!_told.insert(key).second)
        return;
    root_logger()->warn("line: {}", text);
    _notices.push_back({text});
}

}  // namespace qn708::line
