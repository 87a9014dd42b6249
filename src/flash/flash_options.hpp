#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/job/port_quarantine.hpp"
#include "device/order/production_order.hpp"
#include "device/settings/programming_settings.hpp"
#include "line/client/line_settings.hpp"

namespace qn708::flash {

// What one qn708-flash run is asked to do.
struct FlashOptions {
    std::vector<std::string> ports;
    // Where each port's adapter sits (for its events and production records); ports without
    // a slot are absent.
    std::map<std::string, std::string> slots;
    // --image, --baud, --erase, --reboot and --loop (mass production: board after board on
    // every port until stopped).
    ProgrammingSettings settings;
    // --timeout: how long a port waits for its board's boot loader to answer; a board
    // silent that long has failed. None: it waits until stopped.
    std::optional<std::chrono::milliseconds> answer_timeout;
    bool json = false;
    bool verbose = false;
    // The production order run with --order; `settings` then holds the order's own (its
    // image as found from the order file).
    std::optional<ProductionOrder> order;
    std::string order_file;
    // The order's per-board values (its lists read and checked when the order was taken);
    // null without fields.
    std::shared_ptr<const UnitValues> unit_values;
    // --line-order: the order released on the line that this run fetches (its image into
    // the station's cache) and runs; empty: none. What was given beside it is checked
    // against the order once it came, as with --order: --order-key's files, --baud given.
    std::string line_order;
    std::vector<std::string> line_order_keys;
    bool rate_given = false;
    // The line this run publishes to (--line mqtt://..., --station NAME); none when empty.
    std::string line;
    std::string station;
    // For an mqtts:// line: --line-ca, and --line-cert with --line-key (UTF-8 paths; empty:
    // not given).
    std::string line_ca;
    std::string line_cert;
    std::string line_key;
    // --line-keepalive: how soon the broker takes a silent station as gone.
    int line_keepalive = qn708::line::kDefaultKeepaliveSeconds;
    // --quarantine-after: in mass production a port whose boards fail this many in a row
    // takes no further board (PortQuarantine); 0 never.
    unsigned quarantine_after = kQuarantineAfterDefault;
};

}  // namespace qn708::flash
