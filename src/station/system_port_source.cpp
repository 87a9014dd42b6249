#include "station_services.hpp"

#if defined(_WIN32)
#include <QSerialPortInfo>
#elif defined(__linux__)
#include "usb_tty.hpp"
#endif

namespace qn708 {

PortSource system_port_source() {
    return []() -> std::optional<std::vector<std::string>> {
#if defined(_WIN32)
        std::vector<std::string> names;
        for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
            names.push_back(port.portName().toStdString());
        }
        return names;
#elif defined(__linux__)
        return find_usb_tty();
#else
        return std::nullopt;
#endif
    };
}

}  // namespace qn708
