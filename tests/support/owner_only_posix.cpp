#include "owner_only.hpp"

namespace qn708::testing {

void make_owner_only(const std::filesystem::path& file) {
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace qn708::testing
