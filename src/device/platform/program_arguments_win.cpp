// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <memory>

#include "device/platform/program_arguments.hpp"
#include "device/platform/wide_text.hpp"

namespace qn708 {

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    // The pointer array and its strings are a single block, so one LocalFree releases both; the
    // loop below copies each string before that happens.
    const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(
        ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
    // If the command line cannot be split, the ANSI arguments serve instead.
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(utf8_from_wide(wide.get()[i]));
    return arguments;
}

}  // namespace qn708
