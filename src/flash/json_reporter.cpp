#include "flash/json_reporter.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace qn708::flash {

void JsonReporter::changed(const PortEvent& event) {
    // Keys in the documented order, so a person reading the stream finds them where expected.
    nlohmann::ordered_json line = {
        {"port", event.port},
        {"slot", nullptr},
        {"state", state_name(event.state)},
        {"percent", event.percent},
        {"elapsed", std::round(event.elapsed * 10) / 10},
        {"error", nullptr},
    };
    if (event.slot)
        line["slot"] = *event.slot;
    if (event.error)
        line["error"] = *event.error;
    // Only beside a failure that has one, or a board that waits for its index: a reader of
    // the other lines sees them unchanged.
    if (event.reason)
        line["reason"] = *event.reason;
    // Port names and image paths may hold bytes that are not UTF-8; they are replaced, not fatal.
    _out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
         << std::endl;
}

}  // namespace qn708::flash
