/*
 * Settles which user and group the started servers run as, once per process, and changes the owner
 * of files to match. hand_over() gets its ids from server_user(), so the first call of either one
 * may create the account when the process is root.
 */
#include "run_as_user.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace qn708::testing {

namespace {
constexpr const char* kServerUser = "qn708-test";

RunAs look_up_or_create() {
    // Without root no account is needed: the servers run under the ids of the test itself.
    if (::geteuid() != 0)
        return {::geteuid(), ::getegid()};
    if (::getpwnam(kServerUser) == nullptr) {
        // Two test programs may race here; useradd's status 9 (the name is taken) is fine.
        const std::string command = std::string(
                                        "useradd --system --no-create-home --shell "
                                        "/usr/sbin/nologin ") +
                                    kServerUser + " 2>/dev/null";
        // The exit status is ignored because the second lookup decides whether the account exists.
        std::system(command.c_str());
    }
    const passwd* entry = ::getpwnam(kServerUser);
    if (entry == nullptr)
        throw std::runtime_error(std::string("the system user ") + kServerUser +
                                 " does not exist and cannot be created");
    return {entry->pw_uid, entry->pw_gid};
}
}  // namespace

RunAs server_user() {
    static std::once_flag once;
    static RunAs user{};
    // Concurrent first callers wait for one lookup. If it throws, the flag stays unset and the
    // next call tries again.
    std::call_once(once, [] { user = look_up_or_create(); });
    return user;
}

void hand_over(const std::filesystem::path& path) {
    const RunAs user = server_user();
    // lchown() changes a link itself and not its target, so links inside a tree leave the files
    // they point to alone.
    if (::lchown(path.c_str(), user.uid, user.gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to the server user");
    // is_directory() follows links, so the second test is needed to keep a link to a directory
    // from being walked.
    if (std::filesystem::is_directory(path) && !std::filesystem::is_symlink(path)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
            if (::lchown(entry.path().c_str(), user.uid, user.gid) != 0)
                throw std::runtime_error("cannot hand " + entry.path().string() +
                                         " to the server user");
        }
    }
}

}  // namespace qn708::testing
