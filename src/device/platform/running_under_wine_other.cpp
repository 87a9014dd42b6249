/*
 * Answers false, as Wine only concerns the Windows build.
 */
#include "device/platform/running_under_wine.hpp"

namespace qn708 {

bool running_under_wine() {
    return false;
}

}  // namespace qn708
