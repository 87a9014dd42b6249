/*
 * Detects Wine by an export that its ntdll.dll has and Windows' own lacks.
 */
#include <windows.h>

#include "device/platform/running_under_wine.hpp"

namespace qn708 {

bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace qn708
