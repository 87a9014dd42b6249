/*
 * Finds the password for the broker and checks a station's settings before they are used to
 * connect. The two functions share no state: the caller puts the password into LineSettings and
 * then has the whole checked, which does not look at the password. Both report trouble by
 * throwing, and the checks stop at the first setting refused.
 */
#include "line/client/line_settings.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "device/platform/utf8_path.hpp"
#include "line/client/owner_only_file.hpp"

namespace qn708::line {

std::string line_password(const std::optional<std::filesystem::path>& password_file) {
    // A variable that is set but empty still wins: the password is then empty and the file is not
    // looked at.
    if (const char* from_environment = std::getenv(kLinePasswordVariable))
        return from_environment;
    if (!password_file)
        return {};
    std::error_code ec;
    if (!std::filesystem::exists(*password_file, ec))
        return {};
    const std::string name = utf8_text(*password_file);
    if (!std::filesystem::is_regular_file(*password_file, ec))
        throw std::runtime_error("the line's password file " + name + " is not a regular file");
    // Comes before the file is opened, so a password others can read is never taken in.
    if (const auto why = readable_by_others(*password_file))
        throw std::runtime_error("the line's password file " + name + " " + *why +
                                 "; the password is not used");
    std::ifstream in(*password_file, std::ios::binary);
    std::string password;
    // An empty file fails getline() too but also sets eof, so it gives an empty password, not an
    // error.
    if (!in || (!std::getline(in, password) && !in.eof()))
        throw std::runtime_error("the line's password file " + name + " cannot be read");
    // Binary mode keeps the CR of a CRLF line end: "abc\r\n" is read as "abc\r" and becomes "abc".
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

void check_line_settings(const LineSettings& settings, const BrokerTlsNames& tls_names) {
    if (!valid_station_name(settings.station))
        throw std::invalid_argument("the station's name \"" + settings.station +
                                    "\" is not 1 to 64 of A-Z a-z 0-9 . _ -");
    if (settings.program != "qn708-tool" && settings.program != "qn708-flash")
        throw std::invalid_argument("the program \"" + settings.program +
                                    "\" is neither qn708-tool nor qn708-flash");
    if (settings.broker.host.empty())
        throw std::invalid_argument("the broker's address names no host");
    if (settings.broker.port < 1 || settings.broker.port > 65535)
        throw std::invalid_argument("the broker's port is not a number from 1 to 65535");
    // Both bounds are allowed: 5 and 600 pass, 4 and 601 are refused.
    if (settings.keepalive_seconds < kMinKeepaliveSeconds ||
        settings.keepalive_seconds > kMaxKeepaliveSeconds)
        throw std::invalid_argument("the broker's keepalive is not a number of seconds from " +
                                    std::to_string(kMinKeepaliveSeconds) + " to " +
                                    std::to_string(kMaxKeepaliveSeconds));
    check_broker_tls(settings.broker, settings.tls, tls_names);
}

}  // namespace qn708::line
