/*
 * Turns a board index into the bytes and text each field of an order contributes. UnitValues::load
 * reads and pins the list files once; after that capacity and values_of work from memory alone, a
 * counter field being computed from the index and a list field looked up by it. The vectors from
 * values_of then go to write_unit_values for the image and to unit_data_text for the record.
 * Trouble with a list or an index is thrown as UnitFieldError, while a value that does not fit the
 * image is reported by a false return.
 */
#include "device/order/unit_values.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "device/platform/sha256.hpp"
#include "device/platform/utf8_path.hpp"

namespace qn708 {

namespace {

// A list larger than this is not a list of boards' values.
constexpr std::uintmax_t kMaxListBytes = 256u << 20;

// Returns -1 for anything but a hex digit, so the caller can test both halves of a byte by sign.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The size is checked before anything is read, so an oversized file costs no memory.
std::string read_whole(const std::filesystem::path& path) {
    const std::string name = utf8_text(path);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        throw UnitFieldError("list " + name + " cannot be read: " + error.message());
    if (size > kMaxListBytes)
        throw UnitFieldError("list " + name + " is larger than a list of values can be");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that failed to open shows up here. An empty one passes and comes back as empty text,
    // which read_unit_list refuses with its own message.
    if (!in || in.bad())
        throw UnitFieldError("list " + name + " cannot be read");
    return text.str();
}

// Decodes one line without its '\n': with length 2, "0A1b" gives the bytes 10 and 27. Errors name
// the list and the line number but not the line's text, so a listed value does not end up in a
// message.
std::vector<std::uint8_t> list_line(std::string_view line, std::uint64_t length,
                                    const std::string& name, std::size_t number) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // This also guarantees an even number of digits, which the pairwise loop below relies on when
    // it reads line[i + 1].
    if (line.size() != 2 * length)
        throw UnitFieldError(fmt::format("list {} line {}: {} hex digits expected ({} bytes)", name,
                                         number, 2 * length, length));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length);
    for (std::size_t i = 0; i < line.size(); i += 2) {
        const int high = hex_digit(line[i]);
        const int low = hex_digit(line[i + 1]);
        if (high < 0 || low < 0)
            throw UnitFieldError(
                fmt::format("list {} line {}: only hex digits are taken", name, number));
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// Appends the low `size` bytes of value, highest first: 0x12345678 with size 4 gives 12 34 56 78.
void put_big_endian(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * (size - 1 - i))));
}

void put_little_endian(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Value number `index` of a counter field. With first 5 and step 2, index 3 gives 11, stored as 0b
// 00 00 00 for U32le and as 00 00 00 00 00 0b for Mac. The text is made from the same number, so
// record and image agree.
UnitValue counter_value(const UnitField& field, std::uint64_t index) {
    const std::uint64_t value = field.first + index * field.step;
    UnitValue unit{field.name, counter_text(field, value), field.offset, {}};
    switch (field.format) {
        case UnitFormat::U32le:
            put_little_endian(unit.bytes, value, 4);
            break;
        case UnitFormat::U64le:
            put_little_endian(unit.bytes, value, 8);
            break;
        case UnitFormat::U32be:
            put_big_endian(unit.bytes, value, 4);
            break;
        case UnitFormat::U64be:
            put_big_endian(unit.bytes, value, 8);
            break;
        case UnitFormat::Mac:
            put_big_endian(unit.bytes, value, 6);
            break;
        default:  // dec and hex: the text itself
            unit.bytes.assign(unit.text.begin(), unit.text.end());
            break;
    }
    return unit;
}

}  // namespace

// Text is empty only before the first pair, since every pair adds at least its '='; that is what
// places the ';' between pairs and not in front.
std::string unit_data_text(const std::vector<UnitValue>& values) {
    std::string text;
    for (const UnitValue& value : values)
        text += (text.empty() ? "" : ";") + value.name + "=" + value.text;
    return text;
}

UnitList read_unit_list(const std::filesystem::path& path, std::uint64_t length) {
    const std::string name = utf8_text(path);
    const std::string text = read_whole(path);
    UnitList list;
    // The hash covers the raw text, line ends included, so changing LF to CRLF changes it even
    // though the decoded values stay the same.
    list.sha256 = sha256_hex(text);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        list.lines.push_back(list_line(std::string_view(text).substr(start, end - start), length,
                                       name, list.lines.size() + 1));
        // Steps over the '\n'. After "AA\nBB\n" start equals the size and the loop ends with two
        // lines; without the last '\n' it ends one past the size, with the same result.
        start = end + 1;
    }
    if (list.lines.empty())
        throw UnitFieldError("list " + name + " holds no values");
    return list;
}

std::filesystem::path unit_list_file(const UnitField& field,
                                     const std::filesystem::path& order_file) {
    const std::filesystem::path list = utf8_path(field.list_path);
    if (list.is_absolute())
        return list;
    return order_file.parent_path() / list;
}

// Either every list matches its pin or nothing is returned, as the first failure throws.
UnitValues UnitValues::load(std::vector<UnitField> fields,
                            const std::filesystem::path& order_file) {
    UnitValues values;
    for (const UnitField& field : fields) {
        UnitList list;
        if (field.format == UnitFormat::List) {
            const auto file = unit_list_file(field, order_file);
            list = read_unit_list(file, field.length);
            if (list.sha256 != field.list_sha256)
                throw UnitFieldError(fmt::format(
                    "unit field \"{}\": list {} has changed: the order pins SHA-256 {}, the "
                    "file has {}",
                    field.name, utf8_text(file), field.list_sha256, list.sha256));
        }
        // A counter field gets an empty list too, so that _lists[i] belongs to _fields[i];
        // capacity and values_of depend on that pairing.
        values._lists.push_back(std::move(list));
    }
    values._fields = std::move(fields);
    return values;
}

// The shortest field decides: a list of 100 lines beside a counter good for 256 values gives 100.
std::uint64_t UnitValues::capacity() const {
    std::optional<std::uint64_t> fewest;
    for (std::size_t i = 0; i < _fields.size(); ++i) {
        const std::uint64_t count = _fields[i].format == UnitFormat::List
                                        ? _lists[i].lines.size()
                                        : counter_capacity(_fields[i]);
        fewest = fewest ? std::min(*fewest, count) : count;
    }
    return fewest.value_or(0);
}

std::vector<UnitValue> UnitValues::values_of(std::uint64_t index) const {
    // This check is what keeps the unchecked lines[index] below inside every list. Without fields
    // the capacity is 0, so every index is refused.
    if (index >= capacity())
        throw UnitFieldError(
            fmt::format("board index {} is beyond the order's {} values", index, capacity()));
    std::vector<UnitValue> values;
    for (std::size_t i = 0; i < _fields.size(); ++i) {
        const UnitField& field = _fields[i];
        if (field.format == UnitFormat::List)
            values.push_back(UnitValue{field.name, fmt::format("#{}", index + 1), field.offset,
                                       _lists[i].lines[index]});
        else
            values.push_back(counter_value(field, index));
    }
    return values;
}

// All values are checked before the first byte is copied, so a false return leaves the image
// untouched. Should two values overlap, the later one's bytes remain.
bool write_unit_values(const std::vector<UnitValue>& values, std::span<std::uint8_t> image) {
    for (const UnitValue& value : values) {
        // Comparing with the space left avoids offset + size, which could wrap; the first test
        // keeps the subtraction from going below zero. In a 100-byte image, 4 bytes at offset 98
        // fail because only 2 are left.
        if (value.offset > image.size() || value.bytes.size() > image.size() - value.offset)
            return false;
    }
    for (const UnitValue& value : values)
        std::copy(value.bytes.begin(), value.bytes.end(), image.begin() + value.offset);
    return true;
}

}  // namespace qn708
