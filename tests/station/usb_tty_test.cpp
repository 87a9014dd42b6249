/*
 * Tests the search for USB serial adapters on a directory tree built in a temporary directory, so
 * no hardware is needed. add_device() lays out one device, and scan() runs the search with
 * optional vendor and product filters. The cases differ from a valid adapter in one detail each,
 * which shows what makes the search skip a device.
 */
#include <gtest/gtest.h>

#include "device/serial/usb_tty.hpp"
#include "test_support.hpp"

namespace qn708::testing {
namespace {

namespace fs = std::filesystem;

// A small copy of the kernel's USB device tree: one device per directory, its interfaces
// in directories named after it, a tty node inside an interface.
class UsbTreeTest : public ::testing::Test {
  protected:
    void add_device(const std::string& name, const char* vendor, const char* product,
                    const std::string& interface, const std::string& node) {
        const fs::path device = tree / name;
        // The node is made as a directory, not a device file; its name is what the search has to
        // go by.
        fs::create_directories(device / interface / node);
        // A null vendor or product leaves the file out, which differs from a file with unreadable
        // text.
        if (vendor)
            write_file(device / "idVendor", vendor);
        if (product)
            write_file(device / "idProduct", product);
    }
    std::vector<std::string> scan(std::optional<unsigned> vendor = std::nullopt,
                                  std::optional<unsigned> product = std::nullopt) {
        return find_usb_tty(vendor, product, tree);
    }

    TempWorkDir work_dir;
    // Initialised from work_dir, which must therefore be declared first. The directory itself does
    // not exist until add_device() creates it.
    fs::path tree = work_dir.path() / "devices";
};

TEST_F(UsbTreeTest, OnlyUsbSerialAdaptersOfReadableDevicesAreListed) {
    add_device("1-1", "1a86\n", "7523\n", "1-1:1.0", "ttyUSB12");
    add_device("1-2", "2341\n", "0043\n", "1-2:1.0", "ttyACM0");  // not a ttyUSB
    add_device("1-3", nullptr, "6001\n", "1-3:1.0", "ttyUSB3");   // no idVendor
    add_device("1-4", "zz\n", "6001\n", "1-4:1.0", "ttyUSB4");    // unreadable vendor
    add_device("1-5", "0403\n", "6001\n", "power", "ttyUSB5");    // not an interface
    add_device("1-6", "0403\n", "6001\n", "1-6:1.0", "ttyUSB");   // no number
    // Text after the number disqualifies the node as well, so of seven devices just the first
    // remains.
    add_device("1-7", "0403\n", "6001\n", "1-7:1.0", "ttyUSB7x");
    EXPECT_EQ(scan(), std::vector<std::string>{"/dev/ttyUSB12"});
}

TEST_F(UsbTreeTest, VendorAndProductFiltersSelectDevices) {
    // Blanks and a missing line end must not matter: " 1a86 " is still read as hexadecimal 0x1a86.
    add_device("1-1", " 1a86 \n", "7523", "1-1:1.0", "ttyUSB0");
    add_device("2-1", "0403\n", "6001\n", "2-1:1.0", "ttyUSB1");
    auto all = scan();
    // Sorted because the search promises no order here, and directory listings have none.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(scan(0x1a86), std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(scan(std::nullopt, 0x6001), std::vector<std::string>{"/dev/ttyUSB1"});
    // Both filters must match the same device. Here each matches a different one, so nothing is
    // found.
    EXPECT_TRUE(scan(0x1a86, 0x6001).empty());
}

TEST_F(UsbTreeTest, AMissingTreeFindsNothing) {
    // No device was added, so the devices directory is missing altogether; the result is an empty
    // list, not an exception.
    EXPECT_TRUE(scan().empty());
}

}  // namespace
}  // namespace qn708::testing
