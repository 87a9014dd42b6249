#pragma once

#include <filesystem>
#include <string>

namespace qn708::testing {

// A small copy of the kernel's device tree (sysfs) for slot and inventory lookups: devices
// under devices/, a link per tty in class/tty, each tty's "device" link pointing at the
// device it hangs under, USB devices with their id and serial files.
class FakeDeviceTree {
  public:
    explicit FakeDeviceTree(std::filesystem::path root) : _root(std::move(root)) {}
    const std::filesystem::path& root() const { return _root; }

    // tty `name` below the device at `device` (a path under devices/), whose bus is
    // `subsystem` and whose driver is `driver` (none when empty).
    void add_tty(const std::string& name, const std::string& device, const std::string& subsystem,
                 const std::string& driver);
    // A device directory (under devices/) on bus `subsystem`, with `driver` (none when empty).
    void add_device(const std::string& device, const std::string& subsystem,
                    const std::string& driver);
    // A USB device directory (under devices/) with its vendor, product and serial files;
    // `serial` empty leaves the serial file out.
    void add_usb_device(const std::string& device, const std::string& vendor,
                        const std::string& product, const std::string& serial = {});
    // A tty without a device behind it, as the virtual consoles are.
    void add_virtual_tty(const std::string& name);

    // A rack of every shape the lookups meet (see the definition for the table).
    void add_test_rack();

  private:
    std::filesystem::path _root;
};

}  // namespace qn708::testing
