/*
 * Turns an order's field definitions into one JSON text and hashes that text into the fingerprint.
 */
#include "line/client/unit_fingerprint.hpp"

#include <nlohmann/json.hpp>

#include "device/platform/sha256.hpp"

namespace qn708::line {

std::string unit_fingerprint(const UnitValues& values) {
    // ordered_json keeps the keys as they are written here, so renaming, adding or reordering one
    // changes the fingerprint of any order with fields.
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (const UnitField& field : values.fields())
        fields.push_back({{"name", field.name},
                          {"format", unit_format_name(field.format)},
                          {"offset", field.offset},
                          {"length", field.length},
                          {"first", field.first},
                          {"last", field.last},
                          {"step", field.step},
                          {"list_sha256", field.list_sha256}});
    const std::string text = fields.dump();
    return sha256_hex(text);
}

}  // namespace qn708::line
