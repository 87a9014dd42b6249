/*
 * Walks the USB tree three levels down, from device to interface to tty node, and builds a path
 * from each matching node name. The id files decide first whether a device is searched at all.
 * Nothing here throws for a missing or unreadable directory or id file: it only yields no ports.
 */
#include "device/serial/usb_tty.hpp"

#include "device/serial/sysfs_attribute.hpp"

#include <algorithm>
#include <cctype>

namespace qn708 {

namespace {

namespace fs = std::filesystem;

// Directory entries in listing order, hidden ones left out like a shell's "*".
std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error code, a missing directory or a plain file lists as empty, and a failure
    // midway keeps the entries found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.front() != '.')
            found.push_back(it->path());
    }
    return found;
}

// A sysfs id file: hexadecimal, surrounding white space allowed.
std::optional<unsigned> read_hex_id(const fs::path& file) {
    auto attribute = read_sysfs_attribute(file);
    if (!attribute)
        return std::nullopt;
    std::string text = std::move(*attribute);
    // A bare "0x" keeps its x and so fails the digit check below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.erase(0, 2);
    }
    // Eight hex digits fit 32 bits, so stoul cannot throw here and the cast loses nothing; "0403"
    // gives 1027.
    if (text.empty() || text.size() > 8 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::stoul(text, nullptr, 16));
}

bool is_usb_tty_name(const std::string& name) {
    constexpr std::string_view prefix = "ttyUSB";
    // The length test refuses a bare "ttyUSB", since all_of is true for an empty range.
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(),
                       [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::vector<std::string> find_usb_tty(std::optional<unsigned> vendor_id,
                                      std::optional<unsigned> product_id,
                                      const fs::path& usb_devices, const fs::path& device_dir) {
    std::vector<std::string> ports;
    for (const fs::path& device : entries(usb_devices)) {
        const auto vendor = read_hex_id(device / "idVendor");
        const auto product = read_hex_id(device / "idProduct");
        // Interfaces are listed beside the devices but have no id files, so they drop out here.
        if (!vendor || !product)
            continue;
        if (vendor_id && *vendor_id != *vendor)
            continue;
        if (product_id && *product_id != *product)
            continue;
        const std::string device_name = device.filename().string();
        // The device's interfaces are the entries named after it, e.g. 1-1:1.0 in 1-1.
        for (const fs::path& interface : entries(device)) {
            // A hub's child such as 1-1.2 also passes in 1-1, but its tty nodes lie one level
            // deeper, so no port is listed twice.
            if (!interface.filename().string().starts_with(device_name))
                continue;
            for (const fs::path& node : entries(interface)) {
                const std::string name = node.filename().string();
                if (is_usb_tty_name(name))
                    ports.push_back((device_dir / name).string());
            }
        }
    }
    return ports;
}

}  // namespace qn708
