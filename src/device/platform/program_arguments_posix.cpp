/*
 * Copies the argc strings of argv byte for byte, without conversion.
 */
#include "device/platform/program_arguments.hpp"

namespace qn708 {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace qn708
