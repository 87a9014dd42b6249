/*
 * Fills a StationServices with the system's port scan, Download jobs, a new RecordBook and the
 * port_slot() lookup; console keeps the default the struct gives it.
 */
#include "device/job/download.hpp"
#include "device/serial/port_slot.hpp"
#include "station/station_services.hpp"

namespace qn708 {

StationServices production_services() {
    StationServices services;
    services.find_ports = system_port_source();
    services.make_job = [](JobOptions options) -> std::shared_ptr<BaseAction> {
        return Download::create(std::move(options));
    };
    services.records = std::make_shared<RecordBook>();
    services.find_slot = [](const std::string& port) { return port_slot(port); };
    return services;
}

}  // namespace qn708
