// Slots and the port inventory from the kernel's device tree (sysfs): every tty with a device
// behind it is in class/tty; a USB adapter's tty hangs below one of the adapter's interfaces,
// e.g. devices/.../usb1/1-1/1-1.4/1-1.4.2/1-1.4.2:1.0/ttyUSB0, and the device directory's
// name (1-1.4.2) is the chain of bus and hub ports leading to it.
#include "device/serial/port_slot.hpp"
#include "device/serial/sysfs_attribute.hpp"

#include <algorithm>
#include <cctype>
#include <regex>
#include <tuple>

namespace qn708 {

namespace {

namespace fs = std::filesystem;

bool is_usb_device_name(const std::string& name) {
    static const std::regex pattern("[0-9]+-[0-9]+(\\.[0-9]+)*");
    return std::regex_match(name, pattern);
}

bool is_usb_interface_name(const std::string& name) {
    static const std::regex pattern("[0-9]+-[0-9]+(\\.[0-9]+)*:[0-9]+\\.[0-9]+");
    return std::regex_match(name, pattern);
}

std::optional<std::string> usb_id_of(const fs::path& usb_device) {
    auto vendor = read_sysfs_attribute(usb_device / "idVendor");
    auto product = read_sysfs_attribute(usb_device / "idProduct");
    if (!vendor || !product)
        return std::nullopt;
    std::string id = *vendor + ":" + *product;
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
}

// The last component of where a sysfs link points ("ftdi_sio" for .../drivers/ftdi_sio).
std::optional<std::string> link_name(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec || target.filename().empty())
        return std::nullopt;
    return target.filename().string();
}

// Real subdirectories only: a device directory's links (driver, subsystem, port) lead
// elsewhere in the tree.
std::vector<fs::path> subdirectories(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind) && !it->is_symlink(kind))
            found.push_back(it->path());
    }
    return found;
}

// An interface that carries a tty: ttyACM0 in its "tty" directory, or a usb-serial port
// (ttyUSB0) with its own "tty" directory.
bool carries_tty(const fs::path& interface) {
    std::error_code ec;
    if (fs::is_directory(interface / "tty", ec))
        return true;
    const auto children = subdirectories(interface);
    return std::any_of(children.begin(), children.end(), [](const fs::path& child) {
        std::error_code child_ec;
        return fs::is_directory(child / "tty", child_ec);
    });
}

int serial_interfaces(const fs::path& usb_device) {
    const std::string prefix = usb_device.filename().string() + ":";
    int count = 0;
    for (const fs::path& entry : subdirectories(usb_device)) {
        if (entry.filename().string().starts_with(prefix) && carries_tty(entry))
            ++count;
    }
    return count;
}

// The USB interface directory above `device`, if there is one.
std::optional<fs::path> usb_interface_above(const fs::path& device) {
    for (fs::path dir = device; dir.has_relative_path(); dir = dir.parent_path()) {
        const std::string name = dir.filename().string();
        if (!is_usb_interface_name(name))
            continue;
        const fs::path parent = dir.parent_path();
        if (parent.filename().string() == name.substr(0, name.find(':')))
            return dir;
    }
    return std::nullopt;
}

// What the tree says about tty `name`; nothing when no device stands behind it (virtual
// consoles, pseudo-terminals) or it is unknown. `listed` tells whether it is a port worth
// listing: the 8250 driver's placeholders (ttyS0 to ttyS31, platform devices) are not.
struct Found {
    SerialPortDescription description;
    bool listed = true;
};

std::optional<Found> describe(const DeviceTree& tree, const std::string& name) {
    std::error_code ec;
    const fs::path device = fs::canonical(tree.sysfs / "class" / "tty" / name / "device", ec);
    if (ec)
        return std::nullopt;
    // The serial core's own port devices (newer kernels) stand between a UART's tty and the
    // UART; its driver and bus are the ones that tell what the port is.
    fs::path hardware = device;
    while (link_name(hardware / "subsystem") == "serial-base" && hardware.has_relative_path())
        hardware = hardware.parent_path();
    Found found;
    found.description.port = (tree.dev / name).string();
    found.description.driver = link_name(hardware / "driver");
    found.listed = link_name(hardware / "subsystem") != "platform";
    if (const auto interface = usb_interface_above(device)) {
        const fs::path usb_device = interface->parent_path();
        if (is_usb_device_name(usb_device.filename().string())) {
            found.listed = true;
            found.description.slot = serial_interfaces(usb_device) > 1
                                         ? interface->filename().string()
                                         : usb_device.filename().string();
            found.description.usb_id = usb_id_of(usb_device);
            found.description.serial_number = read_sysfs_attribute(usb_device / "serial");
        }
    }
    return found;
}

// The tty name a port path stands for: a node in the device directory by its own name, others
// (/dev/serial/by-id/...) through their links.
std::string tty_name(const std::string& port, const DeviceTree& tree) {
    fs::path path(port);
    if (path.parent_path() == tree.dev)
        return path.filename().string();
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        const fs::path real = fs::canonical(path, ec);
        if (!ec)
            path = real;
    }
    return path.filename().string();
}

// ttyS2 before ttyS10: names compare by their text, a trailing number by its value.
bool name_order(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& name) {
        const auto digits = name.find_last_not_of("0123456789") + 1;
        const std::string number = name.substr(digits);
        return std::make_tuple(name.substr(0, digits), number.size(), number);
    };
    return split(a) < split(b);
}

}  // namespace

std::optional<std::string> port_slot(const std::string& port, const DeviceTree& tree) {
    const std::string name = tty_name(port, tree);
    if (name.empty())
        return std::nullopt;
    const auto found = describe(tree, name);
    if (!found)
        return std::nullopt;
    return found->description.slot;
}

std::vector<SerialPortDescription> serial_port_inventory(const DeviceTree& tree) {
    std::vector<SerialPortDescription> ports;
    std::error_code ec;
    for (fs::directory_iterator it(tree.sysfs / "class" / "tty", ec), end; !ec && it != end;
         it.increment(ec)) {
        auto found = describe(tree, it->path().filename().string());
        if (found && found->listed)
            ports.push_back(std::move(found->description));
    }
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return name_order(a.port, b.port); });
    return ports;
}

}  // namespace qn708
