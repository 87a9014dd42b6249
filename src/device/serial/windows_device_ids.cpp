/*
 * Picks the USB ids and the serial number out of Windows device identifiers by text alone, without
 * asking the system. Prefixes and keys are matched on an upper-case copy, so the input's case does
 * not matter. The ids come back in lower case, while the serial number is cut from the original
 * text and keeps its case.
 */
#include "device/serial/windows_device_ids.hpp"

#include <algorithm>
#include <cctype>

namespace qn708 {

namespace {

std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// The four hex digits after `key` ("VID_"), if they are there.
std::optional<std::string> hex4_after(const std::string& id, std::string_view key) {
    const auto at = id.find(key);
    // Only the first occurrence of the key counts, and four characters must follow it: "VID_040"
    // is refused.
    if (at == std::string::npos || at + key.size() + 4 > id.size())
        return std::nullopt;
    const std::string digits = id.substr(at + key.size(), 4);
    if (!std::all_of(digits.begin(), digits.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; }))
        return std::nullopt;
    std::string lower = digits;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

std::optional<std::string> usb_id_from_device_id(std::string_view id) {
    const std::string text = upper(id);
    const auto vendor = hex4_after(text, "VID_");
    const auto product = hex4_after(text, "PID_");
    if (!vendor || !product)
        return std::nullopt;
    return *vendor + ":" + *product;
}

std::optional<std::string> serial_from_instance_id(std::string_view id) {
    const std::string text(id);
    if (upper(text).starts_with("FTDIBUS\\")) {
        // FTDIBUS\VID_0403+PID_6001+<serial><port letter>\0000
        const auto end = text.find('\\', 8);
        // The 8 is the length of "FTDIBUS\"; without a second backslash the rest of the text is
        // taken.
        const std::string_view middle =
            std::string_view(text).substr(8, end == std::string::npos ? end : end - 8);
        const auto plus = middle.rfind('+');
        // At least one serial character and the port letter must follow the last plus. In the
        // example above, the plus is at 17 of 27 characters, so 27 - 17 - 2 = 8 are kept.
        if (plus == std::string_view::npos || middle.size() - plus < 3)
            return std::nullopt;
        return std::string(middle.substr(plus + 1, middle.size() - plus - 2));
    }
    // USB\<ids>\<serial>: three parts.
    const auto cut = text.rfind('\\');
    // The prefix's own backslash is at 3, so a cut of 3 or 4 means the serial or the ids part is
    // missing; a backslash at the very end leaves no serial either.
    if (!upper(text).starts_with("USB\\") || cut <= 4 || cut + 1 >= text.size())
        return std::nullopt;
    const std::string last = text.substr(cut + 1);
    if (last.find('&') != std::string::npos)
        return std::nullopt;
    return last;
}

}  // namespace qn708
