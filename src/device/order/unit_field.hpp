#pragma once

// Per-board data of a production order: up to four fields, each a place in the image (offset,
// length) that every board's copy gets its own value at (a serial number, a MAC address, a
// key from a list). A board is given one index n (0, 1, 2, ...) shared by every field of the
// order: a counter's value is first + n * step, a list's is its line n (docs/order.md).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qn708 {

// How a field's value is written into the image.
enum class UnitFormat {
    U32le,  // 4 bytes, unsigned, little-endian
    U32be,
    U64le,  // 8 bytes
    U64be,
    Dec,   // decimal ASCII digits, zero-padded to the field's length
    Hex,   // lower-case hexadecimal ASCII digits, zero-padded to the field's length
    Mac,   // 6 bytes, a MAC address
    List,  // the bytes of one line of a list file, given as hex digits
};

inline constexpr UnitFormat kAllUnitFormats[] = {
    UnitFormat::U32le, UnitFormat::U32be, UnitFormat::U64le, UnitFormat::U64be,
    UnitFormat::Dec,   UnitFormat::Hex,   UnitFormat::Mac,   UnitFormat::List,
};

// "u32le", "u32be", "u64le", "u64be", "dec", "hex", "mac", "list".
std::string_view unit_format_name(UnitFormat format);
std::optional<UnitFormat> parse_unit_format(std::string_view name);

// An order's field. Counters (every format but List) run from `first` to `last` by `step`;
// a list field takes its values from `list_path`, pinned by `list_sha256`.
struct UnitField {
    static constexpr std::size_t kMaxFields = 4;
    static constexpr std::size_t kMaxNameLength = 16;
    static constexpr std::uint64_t kMaxListLength = 4096;

    std::string name;  // [a-z][a-z0-9_]*, at most kMaxNameLength; unique in the order
    UnitFormat format = UnitFormat::U32le;
    std::uint64_t offset = 0;  // in the image
    std::uint64_t length = 0;  // bytes written; fixed by the format, or the text's width
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t step = 1;
    std::string list_path;    // as written in the order file (relative to its directory)
    std::string list_sha256;  // 64 lower-case hex digits
    friend bool operator==(const UnitField&, const UnitField&) = default;
};

// A field that cannot be used; what() names the field and what is wrong.
class UnitFieldError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "--unit-field NAME=FORMAT@OFFSET,FIRST..LAST[,STEP]": OFFSET decimal or 0x-hex; FIRST and
// LAST decimal or 0x-hex for u32/u64, decimal for dec, hex digits for hex (their width is
// LAST's as written, leading zeros included), MAC text for mac; STEP decimal, at least 1.
// Throws UnitFieldError. The field alone is checked (not against an image or other fields).
UnitField parse_unit_field_option(std::string_view text);
// "--unit-list NAME@OFFSET,LENGTH,FILE": the list path as given, not yet pinned.
UnitField parse_unit_list_option(std::string_view text);

// A counter's value as written in an order file or on the command line (as its format
// writes it: decimal or 0x-hex for u32/u64, decimal for dec, hex digits for hex, MAC text
// for mac). Throws UnitFieldError.
std::uint64_t parse_counter_value(const UnitField& field, std::string_view text);

// The value text of a counter field, as written into the image for dec/hex, as the record
// shows it for all: "00000005", "02:00:00:00:00:05", "305419896".
std::string counter_text(const UnitField& field, std::uint64_t value);
// How many values a counter field has: (last - first) / step + 1, at most 2^64 - 1.
std::uint64_t counter_capacity(const UnitField& field);

// Checks `fields` together and against an image of `image_size` bytes: at most four, names
// well-formed and unique, each counter's first <= last, a step of at least 1, values that fit
// their format and length, every field inside the image, none overlapping another, lists
// pinned. Throws UnitFieldError naming the field.
void check_unit_fields(const std::vector<UnitField>& fields, std::uintmax_t image_size);

}  // namespace qn708
