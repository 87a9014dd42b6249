/*
 * Prints the serial ports one per line, as JSON objects or as plain text, with a placeholder for
 * each missing detail.
 */
#include "flash/port_list.hpp"

#include <nlohmann/json.hpp>

namespace qn708::flash {

namespace {

// A missing value becomes an explicit null, so every object carries the same keys.
nlohmann::ordered_json json_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void print_port_list(std::span<const SerialPortDescription> ports, bool json, std::ostream& out) {
    for (const auto& port : ports) {
        if (json) {
            // The ordered type keeps the keys in the order written here, and the indent of -1
            // below keeps each object on a single line, which a line-by-line reader depends on.
            const nlohmann::ordered_json line = {
                {"port", port.port},
                {"slot", json_text(port.slot)},
                {"usb_id", json_text(port.usb_id)},
                {"serial_number", json_text(port.serial_number)},
                {"driver", json_text(port.driver)},
            };
            // Serial numbers are the device's own bytes; anything not UTF-8 is replaced.
            out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                << "\n";
        } else {
            out << port.port << " slot=" << port.slot.value_or("-")
                << " usb=" << port.usb_id.value_or("-")
                << " serial=" << port.serial_number.value_or("-")
                << " driver=" << port.driver.value_or("-") << "\n";
        }
    }
    // Flushed once at the end, also when there were no ports to print.
    out.flush();
}

}  // namespace qn708::flash
