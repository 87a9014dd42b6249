#include "port_enumeration.hpp"
#include "station_services.hpp"

namespace qn708 {

PortSource system_port_source() {
    return [] { return list_serial_ports(); };
}

}  // namespace qn708
