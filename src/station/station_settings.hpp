#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "device/settings/programming_settings.hpp"

namespace qn708 {

// The station's settings, kept between runs in "config.json": one JSON object whose key order
// is preserved. Keys the station does not use are carried along and written back unchanged.
class StationSettings {
  public:
    // Reads `path` (a missing file is an empty object) and fills in every missing key with its
    // default, in the order hide_console, bin_path, baudrate, need_erase, need_reboot,
    // auto_restart. Whatever is unusable (not a JSON object, a value of the wrong type, a rate
    // index outside the rate list) is replaced by its default with an ERROR line under root.
    static StationSettings load(std::filesystem::path path);

    int hide_console() const;
    std::string bin_path() const;
    int baudrate() const;  // index into LineRate::all(), the rate box's order
    int need_erase() const;
    int need_reboot() const;
    int auto_restart() const;
    // The five above as the station programs with them: bin_path is the image, baudrate the
    // rate, need_erase, need_reboot and auto_restart erase, reboot and mass production.
    ProgrammingSettings programming() const;

    // Operator mode, kept only when set: the engineer's password as its salted slow hash
    // (password_hash.hpp), and the order the station runs, reopened at start: an order file
    // ("order_file") or an order released on the line, by its number ("line_order"), never both.
    std::optional<std::string> engineer_password_hash() const;
    void set_engineer_password_hash(const std::string& hash);
    void clear_engineer_password_hash();
    std::optional<std::string> order_file() const;
    std::optional<std::string> line_order() const;
    // "quarantine_after": the failed boards in a row that take a port out of service (0:
    // never), kQuarantineAfterDefault when absent; a value of another kind is said at ERROR
    // and the default used. Never written by the station: an engineer's setting.
    unsigned quarantine_after() const;
    // The line this station publishes to: "line": {"broker": "mqtt://...", "station": "..."},
    // for an mqtts:// broker with "ca_file" and optionally "cert_file" and "key_file"; nothing
    // without the key. A key of another shape is said at ERROR and ignored.
    struct LineKey {
        std::string broker;
        std::string station;
        std::string ca_file;  // empty: not given
        std::string cert_file;
        std::string key_file;
    };
    std::optional<LineKey> line() const;
    // Each keeps the one given and drops the other (nothing: the station runs no order).
    void set_order_file(const std::optional<std::string>& file);
    void set_line_order(const std::string& number);
    // The trusted engineers' public key files ("order_keys": ["keys/li.pub", ...], a relative
    // path taken from config.json's folder): with any, only orders one of them signed open.
    // An entry that is not text stands as an empty path, which names no readable key, so a
    // mistyped list refuses every order rather than letting unsigned ones in.
    std::vector<std::filesystem::path> order_keys() const;

    void set_bin_path(const std::string& path);
    void set_baudrate(int index);
    void set_flags(int need_erase, int need_reboot, int auto_restart);

    const nlohmann::ordered_json& json() const { return _json; }
    const std::filesystem::path& path() const { return _path; }

    // Replaces the file with the whole object in the stored layout, atomically. Before the first
    // save replaces a file that was unusable, its original bytes are kept beside it as
    // "<name>.bak". Returns false, with an ERROR line under root, when nothing was written.
    bool save();

  private:
    StationSettings() = default;
    void reject(const std::string& why);
    void fill_defaults();

    std::filesystem::path _path;
    nlohmann::ordered_json _json = nlohmann::ordered_json::object();
    // The unusable file's bytes, to be kept before they are first overwritten.
    std::optional<std::string> _original_to_keep;
    // The file exists but could not be read, so it must not be overwritten.
    bool _unreadable = false;
};

// The settings text exactly as written to the file: 4-space indent, UTF-8 as is, the
// platform's line ending, no line break after the closing brace. Throws on invalid UTF-8.
std::string settings_text(const nlohmann::ordered_json& json);

}  // namespace qn708
