/*
 * Maps serial ports to the USB slots they are plugged into, and lists them with their USB
 * identity, against a fake device tree built in a temporary directory. The fixture fills a
 * standard rack before each test, and the lookups read that tree through a DeviceTree instead of
 * the machine's own. Ports without a USB parent or absent from the tree give no slot rather than
 * an error.
 */
#include <gtest/gtest.h>

#include "device/serial/port_slot.hpp"
#include "fake_device_tree.hpp"
#include "test_support.hpp"

namespace qn708 {
namespace {

class PortSlotTest : public ::testing::Test {
  protected:
    void SetUp() override { rack.add_test_rack(); }

    // The order of these three members matters: the rack is built inside work_dir, and tree takes
    // its root from the rack.
    testing::TempWorkDir work_dir;
    testing::FakeDeviceTree rack{work_dir.path() / "sys"};
    DeviceTree tree{rack.root(), "/dev"};
};

TEST_F(PortSlotTest, EachShapeOfTreeGivesItsSlot) {
    struct Case {
        const char* port;
        std::optional<std::string> slot;
    };
    // In 1-2.4.2 the device hangs on bus 1, port 2, then port 4 and port 2 of the hubs behind it.
    // An adapter with two serial ports needs the interface (:1.0, :1.1) to tell them apart; a
    // device with a single tty goes without.
    const Case cases[] = {
        {"/dev/ttyUSB0", "1-1"},      {"/dev/ttyUSB3", "1-2.4.2"},  // hubs chained
        {"/dev/ttyUSB1", "3-1:1.0"},                            // two serial ports on one adapter
        {"/dev/ttyUSB2", "3-1:1.1"},  {"/dev/ttyACM0", "1-3"},  // one tty among two interfaces
        {"/dev/ttyS0", std::nullopt},                           // no USB parent
        {"/dev/ttyS1", std::nullopt}, {"/dev/tty0", std::nullopt},     // no device at all
        {"/dev/pts/3", std::nullopt}, {"/dev/ttyUSB9", std::nullopt},  // not in the tree
        {"COM3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port_slot(c.port, tree), c.slot) << c.port;
}

TEST_F(PortSlotTest, InventoryListsSerialPortsInNameOrderWithTheirUsbIdentity) {
    // A two-digit port shows that names sort by number: plain text order would put ttyUSB10
    // between ttyUSB1 and ttyUSB2, but it is expected last.
    rack.add_usb_device("pci0000:00/0000:00:14.0/usb2/2-1", "1a86", "7523");
    rack.add_tty("ttyUSB10", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/ttyUSB10", "usb-serial",
                 "ch341-uart");
    std::vector<std::string> lines;
    for (const auto& p : serial_port_inventory(tree)) {
        // A missing value prints as "-". ttyS0 has a driver but no USB parent and is listed; ttyS1
        // and tty0, which have no device, are not.
        lines.push_back(p.port + " " + p.slot.value_or("-") + " " + p.usb_id.value_or("-") + " " +
                        p.serial_number.value_or("-") + " " + p.driver.value_or("-"));
    }
    const std::vector<std::string> expected = {
        "/dev/ttyACM0 1-3 2e8a:000a E6614 cdc_acm",
        "/dev/ttyS0 - - - serial",
        "/dev/ttyUSB0 1-1 1a86:7523 - ch341-uart",
        "/dev/ttyUSB1 3-1:1.0 0403:6010 FT2232X ftdi_sio",
        "/dev/ttyUSB2 3-1:1.1 0403:6010 FT2232X ftdi_sio",
        "/dev/ttyUSB3 1-2.4.2 0403:6001 A50285BI ftdi_sio",
        "/dev/ttyUSB10 2-1 1a86:7523 - ch341-uart",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(PortSlotTest, AMissingTreeKnowsNoPorts) {
    // The root was never created, so both lookups must cope with a directory that is not there.
    const DeviceTree nowhere{work_dir.path() / "none", "/dev"};
    EXPECT_TRUE(serial_port_inventory(nowhere).empty());
    EXPECT_EQ(port_slot("/dev/ttyUSB0", nowhere), std::nullopt);
}

}  // namespace
}  // namespace qn708
