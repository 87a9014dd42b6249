/*
 * Refuses a bad image or port list with one message, or returns nothing when each check passes.
 * Both functions stop at the first problem, so the order of the checks decides which message is
 * given.
 */
#include "flash/input_checks.hpp"

#include <filesystem>
#include <fstream>
#include <map>

#include "device/platform/utf8_path.hpp"
#include "device/serial/serial_port.hpp"
#include "flash/port_identity.hpp"

namespace qn708::flash {

std::optional<std::string> image_problem(const std::string& image) {
    const auto path = utf8_path(image);
    std::error_code ec;
    // With `ec` a failed lookup does not throw; it yields a status that the tests below turn into
    // a message.
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        return "image " + image + " not found";
    if (std::filesystem::is_directory(status))
        return "image " + image + " is a directory";
    if (!std::filesystem::is_regular_file(status))
        return "image " + image + " is not a file";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "image " + image + " cannot be read";
    if (in.peek() == std::ifstream::traits_type::eof())
        return "image " + image + " is empty";
    return std::nullopt;
}

std::optional<std::string> port_problem(const std::vector<std::string>& ports) {
    std::map<std::string, std::string> named;  // identity -> the first name given for it
    for (const auto& port : ports) {
        const auto identity = port_identity(port);
        if (!identity)
            return "port " + port + " does not exist";
        // emplace keeps an existing entry, so for A then B with one identity, `first->second` is
        // still A and both names are reported.
        const auto [first, fresh] = named.emplace(*identity, port);
        if (!fresh)
            return "ports " + first->second + " and " + port + " are the same device";
    }
    for (const auto& port : ports) {
        try {
            // Scoped to one iteration, so no two probes exist at once.
            SerialPort probe;
            probe.open(port, 115200);
        } catch (const SerialError& e) {
            return e.what();
        }
    }
    return std::nullopt;
}

}  // namespace qn708::flash
