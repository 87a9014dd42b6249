/*
 * Keeps a one-line text file per record file: a decimal offset and, if known, a space and the
 * record id, as in "4096 a1b2". write_mark() produces that line and read_mark() takes it apart.
 */
#include "line/client/delivery_mark.hpp"

#include <charconv>
#include <fstream>
#include <stdexcept>

#include "device/platform/atomic_file.hpp"
#include "device/platform/utf8_path.hpp"

namespace qn708::line {

std::filesystem::path mark_path(const std::filesystem::path& records_dir,
                                const std::string& station, const std::string& file_name) {
    return records_dir / "line" / utf8_path(station) / utf8_path(file_name + ".sent");
}

DeliveryMark read_mark(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return {};
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // getline() fails on an empty file too, but with eof set, so that case passes here and is
    // turned down below for want of a number.
    if (!in || (!std::getline(in, text) && !in.eof()))
        throw std::runtime_error("the mark " + utf8_text(path) + " cannot be read");
    while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    DeliveryMark mark;
    const auto space = text.find(' ');
    const std::string_view number = std::string_view(text).substr(0, space);
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), mark.offset);
    // The digits must fill everything before the space: "12x" stops at the x, and a number beyond
    // 64 bits gives an error code, so both throw.
    if (number.empty() || error != std::errc{} || end != number.data() + number.size())
        throw std::runtime_error("the mark " + utf8_text(path) + " holds no offset");
    if (space != std::string::npos)
        mark.record_id = text.substr(space + 1);
    return mark;
}

std::optional<std::string> write_mark(const std::filesystem::path& path, const DeliveryMark& mark) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return "cannot create " + utf8_text(path.parent_path()) + ": " + ec.message();
    const std::string text =
        std::to_string(mark.offset) + (mark.record_id.empty() ? "" : " " + mark.record_id) + "\n";
    if (auto failure = write_file_atomically(path, text))
        return "cannot write " + utf8_text(path) + ": " + *failure;
    return std::nullopt;
}

}  // namespace qn708::line
