#include "fake_device_tree.hpp"

#include "test_support.hpp"

namespace qn708::testing {

namespace fs = std::filesystem;

void FakeDeviceTree::add_tty(const std::string& name, const std::string& device,
                             const std::string& subsystem, const std::string& driver) {
    const fs::path device_dir = _root / "devices" / device;
    const fs::path tty_dir = device_dir / "tty" / name;
    fs::create_directories(tty_dir);
    // Links as the kernel makes them: relative, through the class directory.
    fs::create_directories(_root / "class" / "tty");
    fs::create_directory_symlink(fs::relative(tty_dir, _root / "class" / "tty"),
                                 _root / "class" / "tty" / name);
    fs::create_directory_symlink("../..", tty_dir / "device");
    add_device(device, subsystem, driver);
}

void FakeDeviceTree::add_device(const std::string& device, const std::string& subsystem,
                                const std::string& driver) {
    const fs::path device_dir = _root / "devices" / device;
    fs::create_directories(device_dir);
    if (!fs::is_symlink(device_dir / "subsystem")) {
        fs::create_directory_symlink(fs::relative(_root / "bus" / subsystem, device_dir),
                                     device_dir / "subsystem");
    }
    if (!driver.empty() && !fs::is_symlink(device_dir / "driver")) {
        fs::create_directory_symlink(
            fs::relative(_root / "bus" / subsystem / "drivers" / driver, device_dir),
            device_dir / "driver");
    }
}

void FakeDeviceTree::add_usb_device(const std::string& device, const std::string& vendor,
                                    const std::string& product, const std::string& serial) {
    const fs::path dir = _root / "devices" / device;
    fs::create_directories(dir);
    write_file(dir / "idVendor", vendor + "\n");
    write_file(dir / "idProduct", product + "\n");
    if (!serial.empty())
        write_file(dir / "serial", serial + "\n");
}

void FakeDeviceTree::add_virtual_tty(const std::string& name) {
    fs::create_directories(_root / "class" / "tty" / name);
}

void FakeDeviceTree::add_test_rack() {
    const std::string pci = "pci0000:00/0000:00:14.0/";
    // An adapter on a root port: slot 1-1.
    add_usb_device(pci + "usb1/1-1", "1A86", "7523");
    add_tty("ttyUSB0", pci + "usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ch341-uart");
    // Behind two hubs: slot 1-2.4.2.
    add_usb_device(pci + "usb1/1-2", "05e3", "0610");
    add_usb_device(pci + "usb1/1-2/1-2.4", "05e3", "0610");
    add_usb_device(pci + "usb1/1-2/1-2.4/1-2.4.2", "0403", "6001", "A50285BI");
    add_tty("ttyUSB3", pci + "usb1/1-2/1-2.4/1-2.4.2/1-2.4.2:1.0/ttyUSB3", "usb-serial",
            "ftdi_sio");
    // One adapter with two serial ports: a slot per interface, 3-1:1.0 and 3-1:1.1.
    add_usb_device(pci + "usb3/3-1", "0403", "6010", "FT2232X");
    add_tty("ttyUSB1", pci + "usb3/3-1/3-1:1.0/ttyUSB1", "usb-serial", "ftdi_sio");
    add_tty("ttyUSB2", pci + "usb3/3-1/3-1:1.1/ttyUSB2", "usb-serial", "ftdi_sio");
    // A CDC ACM board: the tty hangs on the control interface, the data interface has none,
    // so the adapter has one serial port: slot 1-3.
    add_usb_device(pci + "usb1/1-3", "2e8a", "000a", "E6614");
    add_tty("ttyACM0", pci + "usb1/1-3/1-3:1.0", "usb", "cdc_acm");
    std::filesystem::create_directories(root() / "devices" / pci / "usb1/1-3/1-3:1.1");
    // A built-in UART: listed, no slot. Newer kernels put a serial core port device between
    // the tty and the UART's own device.
    add_device("pnp0/00:01", "pnp", "serial");
    add_device("pnp0/00:01/00:01:0", "serial-base", "ctrl");
    add_tty("ttyS0", "pnp0/00:01/00:01:0/00:01:0.0", "serial-base", "port");
    // The 8250 driver's placeholders and the virtual consoles: not serial ports to list.
    add_tty("ttyS1", "platform/serial8250", "platform", "serial8250");
    add_virtual_tty("tty0");
}

}  // namespace qn708::testing
