#include "owner_only.hpp"

namespace qn708::testing {

void make_owner_only(const std::filesystem::path& file) {
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

void make_readable_by_everyone(const std::filesystem::path& file) {
    using std::filesystem::perms;
    std::filesystem::permissions(
        file, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

}  // namespace qn708::testing
