/*
 * Leaves the streams untouched, as they need no change here.
 */
#include "device/platform/standard_streams.hpp"

namespace qn708 {

void use_plain_standard_streams() {}

}  // namespace qn708
