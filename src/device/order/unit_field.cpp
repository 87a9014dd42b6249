#include "device/order/unit_field.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace qn708 {

namespace {

struct FormatName {
    UnitFormat format;
    std::string_view name;
};
constexpr FormatName kFormatNames[] = {
    {UnitFormat::U32le, "u32le"}, {UnitFormat::U32be, "u32be"}, {UnitFormat::U64le, "u64le"},
    {UnitFormat::U64be, "u64be"}, {UnitFormat::Dec, "dec"},     {UnitFormat::Hex, "hex"},
    {UnitFormat::Mac, "mac"},     {UnitFormat::List, "list"},
};

[[noreturn]] void refuse(std::string_view field, const std::string& problem) {
    throw UnitFieldError(fmt::format("unit field \"{}\": {}", field, problem));
}

// Digits in `base`, all of `text`, within 64 bits.
std::optional<std::uint64_t> whole_number(std::string_view text, int base) {
    std::uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Decimal, or hexadecimal after "0x".
std::optional<std::uint64_t> offset_number(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X"))
        return whole_number(text.substr(2), 16);
    return whole_number(text, 10);
}

std::optional<std::uint64_t> mac_number(std::string_view text) {
    if (text.size() != 17)
        return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2) {
            if (text[i] != ':')
                return std::nullopt;
        } else {
            digits += text[i];
        }
    }
    return whole_number(digits, 16);
}

// A counter's FIRST or LAST as its format writes it; `width` gets the digits as written.
std::uint64_t counter_value(const UnitField& field, std::string_view text, std::size_t& width) {
    width = 0;
    std::optional<std::uint64_t> value;
    switch (field.format) {
        case UnitFormat::Dec:
            value = whole_number(text, 10);
            width = text.size();
            break;
        case UnitFormat::Hex:
            if (text.starts_with("0x") || text.starts_with("0X"))
                text.remove_prefix(2);
            value = whole_number(text, 16);
            width = text.size();
            break;
        case UnitFormat::Mac:
            value = mac_number(text);
            break;
        default:
            value = offset_number(text);
            break;
    }
    if (!value)
        refuse(field.name,
               fmt::format("\"{}\" is not a {} value", text, unit_format_name(field.format)));
    return *value;
}

std::uint64_t fixed_length(UnitFormat format) {
    switch (format) {
        case UnitFormat::U32le:
        case UnitFormat::U32be:
            return 4;
        case UnitFormat::U64le:
        case UnitFormat::U64be:
            return 8;
        case UnitFormat::Mac:
            return 6;
        default:
            return 0;
    }
}

// "NAME" of "NAME=..." or "NAME@...", up to `separator`.
std::string_view take_name(std::string_view& text, char separator, std::string_view option) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos)
        throw UnitFieldError(fmt::format("\"{}\" is not {}", text, option));
    const std::string_view name = text.substr(0, at);
    text.remove_prefix(at + 1);
    return name;
}

std::string_view take_until(std::string_view& text, char separator) {
    const auto at = text.find(separator);
    const std::string_view part = text.substr(0, at);
    text.remove_prefix(at == std::string_view::npos ? text.size() : at + 1);
    return part;
}

void check_name(const std::string& name) {
    const bool well_formed =
        !name.empty() && name.size() <= UnitField::kMaxNameLength && name[0] >= 'a' &&
        name[0] <= 'z' &&
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
    if (!well_formed)
        refuse(name, fmt::format("a name is a lower-case letter, then letters, digits or _, "
                                 "at most {} in all",
                                 UnitField::kMaxNameLength));
}

// The largest value a counter field's format and length can hold.
std::uint64_t widest_value(const UnitField& field) {
    switch (field.format) {
        case UnitFormat::U32le:
        case UnitFormat::U32be:
            return std::numeric_limits<std::uint32_t>::max();
        case UnitFormat::Mac:
            return (std::uint64_t{1} << 48) - 1;
        case UnitFormat::Dec: {
            std::uint64_t widest = 0;
            for (std::uint64_t digit = 0; digit < field.length && digit < 19; ++digit)
                widest = widest * 10 + 9;
            return field.length >= 20 ? std::numeric_limits<std::uint64_t>::max() : widest;
        }
        case UnitFormat::Hex:
            return field.length >= 16 ? std::numeric_limits<std::uint64_t>::max()
                                      : (std::uint64_t{1} << (4 * field.length)) - 1;
        default:
            return std::numeric_limits<std::uint64_t>::max();
    }
}

void check_counter(const UnitField& field) {
    const std::uint64_t fixed = fixed_length(field.format);
    if (fixed != 0 && field.length != fixed)
        refuse(field.name, fmt::format("a {} field is {} bytes long, not {}",
                                       unit_format_name(field.format), fixed, field.length));
    const std::uint64_t widest_text = field.format == UnitFormat::Dec ? 20 : 16;
    if (fixed == 0 && (field.length < 1 || field.length > widest_text))
        refuse(field.name, fmt::format("{} text is 1 to {} digits wide, not {}",
                                       unit_format_name(field.format), widest_text, field.length));
    if (field.step == 0)
        refuse(field.name, "the step must be at least 1");
    if (field.first > field.last)
        refuse(field.name, "the first value is above the last");
    if (field.last > widest_value(field))
        refuse(field.name, fmt::format("the last value does not fit {} {} bytes",
                                       unit_format_name(field.format), field.length));
}

void check_list(const UnitField& field) {
    if (field.length < 1 || field.length > UnitField::kMaxListLength)
        refuse(field.name, fmt::format("a list field is 1 to {} bytes long, not {}",
                                       UnitField::kMaxListLength, field.length));
    if (field.list_path.empty())
        refuse(field.name, "the list file is not named");
    const bool pinned =
        field.list_sha256.size() == 64 &&
        field.list_sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!pinned)
        refuse(field.name, "the list file's SHA-256 must be 64 hex digits");
}

}  // namespace

std::uint64_t parse_counter_value(const UnitField& field, std::string_view text) {
    std::size_t width = 0;
    return counter_value(field, text, width);
}

std::string_view unit_format_name(UnitFormat format) {
    for (const auto& each : kFormatNames) {
        if (each.format == format)
            return each.name;
    }
    return "?";
}

std::optional<UnitFormat> parse_unit_format(std::string_view name) {
    for (const auto& each : kFormatNames) {
        if (each.name == name)
            return each.format;
    }
    return std::nullopt;
}

UnitField parse_unit_field_option(std::string_view text) {
    constexpr std::string_view kForm = "NAME=FORMAT@OFFSET,FIRST..LAST[,STEP]";
    UnitField field;
    field.name = std::string(take_name(text, '=', kForm));
    check_name(field.name);
    const std::string_view format = take_name(text, '@', kForm);
    const auto parsed = parse_unit_format(format);
    if (!parsed || *parsed == UnitFormat::List)
        refuse(field.name, fmt::format("\"{}\" is not one of u32le u32be u64le u64be dec hex mac "
                                       "(a list is --unit-list)",
                                       format));
    field.format = *parsed;
    const std::string_view offset = take_until(text, ',');
    const auto offset_value = offset_number(offset);
    if (!offset_value)
        refuse(field.name, fmt::format("the offset \"{}\" is not a number", offset));
    field.offset = *offset_value;
    std::string_view range = take_until(text, ',');
    const auto dots = range.find("..");
    if (dots == std::string_view::npos)
        refuse(field.name, fmt::format("\"{}\" is not FIRST..LAST", range));
    std::size_t width = 0;
    field.first = counter_value(field, range.substr(0, dots), width);
    field.last = counter_value(field, range.substr(dots + 2), width);
    field.length = fixed_length(field.format) != 0 ? fixed_length(field.format) : width;
    if (!text.empty()) {
        const auto step = whole_number(text, 10);
        if (!step)
            refuse(field.name, fmt::format("the step \"{}\" is not a number", text));
        field.step = *step;
    }
    check_counter(field);
    return field;
}

UnitField parse_unit_list_option(std::string_view text) {
    constexpr std::string_view kForm = "NAME@OFFSET,LENGTH,FILE";
    UnitField field;
    field.format = UnitFormat::List;
    field.name = std::string(take_name(text, '@', kForm));
    check_name(field.name);
    const std::string_view offset = take_until(text, ',');
    const std::string_view length = take_until(text, ',');
    const auto offset_value = offset_number(offset);
    const auto length_value = offset_number(length);
    if (!offset_value || !length_value)
        refuse(field.name, fmt::format("\"{},{}\" is not OFFSET,LENGTH", offset, length));
    field.offset = *offset_value;
    field.length = *length_value;
    field.list_path = std::string(text);
    if (field.list_path.empty())
        refuse(field.name, "the list file is not named");
    return field;
}

std::string counter_text(const UnitField& field, std::uint64_t value) {
    const auto width = static_cast<int>(field.length);
    switch (field.format) {
        case UnitFormat::Dec:
            return fmt::format("{:0{}d}", value, width);
        case UnitFormat::Hex:
            return fmt::format("{:0{}x}", value, width);
        case UnitFormat::Mac:
            return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", (value >> 40) & 0xff,
                               (value >> 32) & 0xff, (value >> 24) & 0xff, (value >> 16) & 0xff,
                               (value >> 8) & 0xff, value & 0xff);
        default:
            return std::to_string(value);
    }
}

std::uint64_t counter_capacity(const UnitField& field) {
    if (field.step == 0 || field.first > field.last)
        return 0;
    const std::uint64_t steps = (field.last - field.first) / field.step;
    // A u64 counter over its whole range has 2^64 values: counted as the most there can be,
    // where one more would wrap to none.
    return steps == std::numeric_limits<std::uint64_t>::max() ? steps : steps + 1;
}

void check_unit_fields(const std::vector<UnitField>& fields, std::uintmax_t image_size) {
    if (fields.size() > UnitField::kMaxFields)
        throw UnitFieldError(fmt::format("an order has at most {} unit fields, not {}",
                                         UnitField::kMaxFields, fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const UnitField& field = fields[i];
        check_name(field.name);
        if (field.format == UnitFormat::List)
            check_list(field);
        else
            check_counter(field);
        if (field.offset > image_size || field.length > image_size - field.offset)
            refuse(field.name,
                   fmt::format("bytes {}..{} lie outside the image of {} bytes", field.offset,
                               field.offset + field.length - 1, image_size));
        for (std::size_t j = 0; j < i; ++j) {
            const UnitField& other = fields[j];
            if (other.name == field.name)
                refuse(field.name, "the name is used twice");
            if (field.offset < other.offset + other.length &&
                other.offset < field.offset + field.length)
                refuse(field.name, fmt::format("overlaps \"{}\"", other.name));
        }
    }
}

}  // namespace qn708
