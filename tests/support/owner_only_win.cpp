#include <windows.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/platform/windows_handle.hpp"
#include "owner_only.hpp"

namespace qn708::testing {
namespace {

std::vector<BYTE> current_user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        throw std::runtime_error(windows_error_text("OpenProcessToken", ::GetLastError()));
    const WindowsHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (!::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
        throw std::runtime_error(windows_error_text("GetTokenInformation", ::GetLastError()));
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

// Sets exactly this access list on the file, protected from its folder's entries, with
// SetFileSecurityW (Wine's SetNamedSecurityInfoW reports success without changing the file).
void set_access_list(const std::filesystem::path& file, bool everyone_reads) {
    std::vector<BYTE> me = current_user_sid();
    std::vector<BYTE> everyone(SECURITY_MAX_SID_SIZE);
    DWORD everyone_size = static_cast<DWORD>(everyone.size());
    if (!::CreateWellKnownSid(WinWorldSid, nullptr, everyone.data(), &everyone_size))
        throw std::runtime_error(windows_error_text("CreateWellKnownSid", ::GetLastError()));
    std::vector<BYTE> acl(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + me.size() + everyone_size);
    auto* dacl = reinterpret_cast<ACL*>(acl.data());
    if (!::InitializeAcl(dacl, static_cast<DWORD>(acl.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(dacl, ACL_REVISION, FILE_ALL_ACCESS, me.data()) ||
        (everyone_reads &&
         !::AddAccessAllowedAce(dacl, ACL_REVISION, FILE_GENERIC_READ, everyone.data())))
        throw std::runtime_error(windows_error_text("building an access list", ::GetLastError()));
    SECURITY_DESCRIPTOR descriptor;
    if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
        !::SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, &descriptor))
        throw std::runtime_error(
            windows_error_text("setting the file's access list", ::GetLastError()));
}

}  // namespace

void make_owner_only(const std::filesystem::path& file) {
    set_access_list(file, false);
}

void make_readable_by_everyone(const std::filesystem::path& file) {
    set_access_list(file, true);
}

}  // namespace qn708::testing
