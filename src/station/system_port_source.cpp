/*
 * Builds a callable that runs the serial port enumeration on each call.
 */
#include "device/serial/port_enumeration.hpp"
#include "station/station_services.hpp"

namespace qn708 {

PortSource system_port_source() {
    return [] { return list_serial_ports(); };
}

}  // namespace qn708
