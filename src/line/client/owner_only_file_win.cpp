#include <windows.h>
// After windows.h: the access-list declarations build on its types.
#include <aclapi.h>

#include "device/platform/windows_handle.hpp"
#include "line/client/owner_only_file.hpp"
#include "line/client/secret_access_list_win.hpp"

namespace qn708::line {

std::optional<std::string> readable_by_others(const std::filesystem::path& file) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetNamedSecurityInfoW(
        file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, &descriptor);
    // Refused like a file whose mode cannot be read on POSIX: a secret is used only where it
    // is known to be private.
    if (error != ERROR_SUCCESS)
        return "cannot be checked: " + windows_error_text("its access list cannot be read", error);
    const LocalMemory owned(descriptor);
    return access_list_refusal(dacl, owner, file);
}

}  // namespace qn708::line
