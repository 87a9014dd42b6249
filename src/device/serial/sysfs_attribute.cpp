/*
 * Reads the whole file as text and trims both ends, so that the newline ending a sysfs value does
 * not reach the caller.
 */
#include "device/serial/sysfs_attribute.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace qn708 {

std::optional<std::string> read_sysfs_attribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), is_space));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), is_space).base(), text.end());
    // A file of nothing but white space is empty by now and gives the same answer as an unreadable
    // one.
    if (text.empty())
        return std::nullopt;
    return text;
}

}  // namespace qn708
