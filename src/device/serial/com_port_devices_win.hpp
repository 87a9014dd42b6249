#pragma once

// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on
#include <functional>
#include <string>

namespace qn708 {

// Visits the COM ports of the device classes "Ports" and "Modem", as the Device Manager shows
// them, in the system's order, with each port's name ("COM3", UTF-8); printer ports are left
// out. False when a class's device list was unavailable (the others are still visited).
using ComPortVisitor =
    std::function<void(HDEVINFO devices, SP_DEVINFO_DATA& device, const std::string& name)>;
bool for_each_com_port(const ComPortVisitor& visit);

}  // namespace qn708
