// Feeds a unit list file (one value a line, as hex digits) to the order's own reader and
// gives boards its values as an order with that list and a serial-number counter does: every
// line read is one board's value of exactly the field's length. Input: two bytes giving the
// field's length in bytes (big-endian, taken modulo the longest a list may have), then the
// file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device/order/unit_values.hpp"
#include "support/scratch_folder.hpp"

namespace {

using namespace qn708;

void check(bool holds) {
    if (!holds)
        std::abort();
}

std::vector<UnitField> order_fields(const std::filesystem::path& list, std::uint64_t length,
                                    const std::string& sha256) {
    UnitField key;
    key.name = "key";
    key.format = UnitFormat::List;
    key.offset = 16;
    key.length = length;
    key.list_path = list.string();
    key.list_sha256 = sha256;
    UnitField serial;
    serial.name = "sn";
    serial.format = UnitFormat::Dec;
    serial.offset = 0;
    serial.length = 8;
    serial.first = 1;
    serial.last = 99999999;
    return {serial, key};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint64_t length = (data[0] << 8 | data[1]) % UnitField::kMaxListLength + 1;
    const auto file = fuzz::scratch_folder() / "keys.txt";
    fuzz::write_file(file, std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    UnitList list;
    try {
        list = read_unit_list(file, length);
    } catch (const UnitFieldError&) {
        return 0;
    }
    for (const auto& line : list.lines)
        check(line.size() == length);
    const auto fields = order_fields(file, length, list.sha256);
    check_unit_fields(fields, 16 + length);
    const UnitValues values = UnitValues::load(fields, fuzz::scratch_folder() / "o.qn708order");
    check(values.capacity() == list.lines.size());
    std::vector<std::uint8_t> image(16 + length);
    for (const std::uint64_t index : {std::uint64_t{0}, values.capacity() - 1}) {
        const auto board = values.values_of(index);
        check(board.at(1).bytes == list.lines[index]);
        check(write_unit_values(board, image));
    }
    return 0;
}
