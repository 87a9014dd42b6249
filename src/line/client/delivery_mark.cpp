#include "delivery_mark.hpp"

#include <charconv>
#include <fstream>
#include <stdexcept>

#include "atomic_file.hpp"
#include "utf8_path.hpp"

namespace qn708::line {

std::filesystem::path mark_path(const std::filesystem::path& records_dir,
                                const std::string& station, const std::string& file_name) {
    return records_dir / "line" / utf8_path(station) / utf8_path(file_name + ".sent");
}

std::uint64_t read_mark(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return 0;
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (!in || (!std::getline(in, text) && !in.eof()))
        throw std::runtime_error("the mark " + utf8_text(path) + " cannot be read");
    while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    std::uint64_t offset = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), offset);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        throw std::runtime_error("the mark " + utf8_text(path) + " holds no offset");
    return offset;
}

std::optional<std::string> write_mark(const std::filesystem::path& path, std::uint64_t offset) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return "cannot create " + utf8_text(path.parent_path()) + ": " + ec.message();
    if (auto failure = write_file_atomically(path, std::to_string(offset) + "\n"))
        return "cannot write " + utf8_text(path) + ": " + *failure;
    return std::nullopt;
}

}  // namespace qn708::line
