#pragma once

// The values of an order's fields for one board index, the bytes each writes into that
// board's copy of the image, and the record's `unit_data` text. A list field's lines are read
// once, when the order is opened, and checked against the SHA-256 the order pins.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "device/order/unit_field.hpp"

namespace qn708 {

// One field's value for one board.
struct UnitValue {
    std::string name;  // the field's
    // As the record shows it: "02:00:00:00:00:05", "00000005", "305419896"; a list's value
    // as its line number in the list ("#17"), so a list of keys never reaches a record.
    std::string text;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;  // written at `offset`
    friend bool operator==(const UnitValue&, const UnitValue&) = default;
};

// The record column: "NAME=VALUE" pairs joined by ';' in the order's field order; empty
// without fields.
std::string unit_data_text(const std::vector<UnitValue>& values);

// A list file read whole: its SHA-256 and its lines' bytes. Each line holds exactly
// `length` bytes as hex digits (either case); a CR before the line end and a last line end
// are taken; an empty line, other characters or another length are refused. Throws
// UnitFieldError naming the file and the line.
struct UnitList {
    std::string sha256;
    std::vector<std::vector<std::uint8_t>> lines;
};
UnitList read_unit_list(const std::filesystem::path& path, std::uint64_t length);

// Where a list field's file lies for an order read from `order_file` (a relative path is
// taken from its directory).
std::filesystem::path unit_list_file(const UnitField& field,
                                     const std::filesystem::path& order_file);

class UnitValues {
  public:
    UnitValues() = default;
    // The order's fields with their lists read and checked against their pins. Throws
    // UnitFieldError for a list that cannot be read, is malformed or has another SHA-256.
    static UnitValues load(std::vector<UnitField> fields, const std::filesystem::path& order_file);

    bool empty() const { return _fields.empty(); }
    const std::vector<UnitField>& fields() const { return _fields; }
    // Boards the order's values suffice for: the fewest values any field has (0 without
    // fields).
    std::uint64_t capacity() const;
    // Every field's value for board `index` (below capacity()), in the order's field order.
    std::vector<UnitValue> values_of(std::uint64_t index) const;

  private:
    std::vector<UnitField> _fields;
    std::vector<UnitList> _lists;  // one per field; empty for a counter
};

// Writes `values` into `image` at their offsets; false (nothing written) when one lies
// outside it.
bool write_unit_values(const std::vector<UnitValue>& values, std::span<std::uint8_t> image);

}  // namespace qn708
