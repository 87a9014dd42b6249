#pragma once

#include <sys/types.h>
#include <filesystem>

namespace qn708::testing {

// Who runs the servers a test starts. PostgreSQL refuses to run as root, so as root (as in CI)
// that is the system user qn708-test, created once if missing; otherwise the current user.
struct RunAs {
    uid_t uid;
    gid_t gid;
};
RunAs server_user();

// Gives the file or directory (and, for a directory, everything in it) to the server user.
void hand_over(const std::filesystem::path& path);

}  // namespace qn708::testing
