#pragma once

#include <filesystem>

namespace qn708::testing {

// Leaves `file` to its owner alone, as a person is told to for a password or key file: mode
// 0600 on POSIX; on Windows an access list of its own, not inherited, granting only the
// account the test runs as. Throws std::runtime_error when that cannot be done.
void make_owner_only(const std::filesystem::path& file);
// The opposite: the owner may read and write it, everyone else read it (mode 0644; an access
// list granting Everyone read on Windows).
void make_readable_by_everyone(const std::filesystem::path& file);

}  // namespace qn708::testing
