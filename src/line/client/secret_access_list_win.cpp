#include "line/client/secret_access_list_win.hpp"

#include <sddl.h>

#include <vector>

#include "device/platform/utf8_path.hpp"
#include "device/platform/wide_text.hpp"
#include "device/platform/windows_handle.hpp"

namespace qn708::line {
namespace {

// What lets another account read the secret, change it or hand itself access to it.
constexpr ACCESS_MASK kSecretAccess = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_READ | GENERIC_WRITE |
                                      GENERIC_ALL | MAXIMUM_ALLOWED;

// "S-1-5-32-545": the account in the form icacls takes whatever the system's language.
std::string sid_text(PSID sid) {
    LPSTR text = nullptr;
    if (!::ConvertSidToStringSidA(sid, &text))
        return "an unreadable account";
    const LocalMemory owned(text);
    return text;
}

// "BUILTIN\Users" for a person; the SID where the system has no name for it.
std::string account_name(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = std::size(name);
    DWORD domain_size = std::size(domain);
    SID_NAME_USE use{};
    if (!::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
        return sid_text(sid);
    const std::wstring full =
        domain_size > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    return utf8_from_wide(full);
}

// The account this program runs as; empty when its token cannot be read.
std::vector<BYTE> current_user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return {};
    const WindowsHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    const DWORD length = ::GetLengthSid(sid);
    const auto* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + length);
}

// The accounts a secret may be open to: its owner, the account reading it, the system itself
// and the administrators (who can take any file anyway).
bool may_hold_secret(PSID sid, PSID owner, const std::vector<BYTE>& me) {
    if (owner && ::EqualSid(sid, owner))
        return true;
    if (!me.empty() && ::EqualSid(sid, const_cast<BYTE*>(me.data())))
        return true;
    return ::IsWellKnownSid(sid, WinLocalSystemSid) ||
           ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

struct Grants {
    std::vector<PSID> others;          // accounts given access they may not have, once each
    std::vector<std::string> unknown;  // granting entries this check cannot read
    void add(PSID sid) {
        for (const PSID known : others)
            if (::EqualSid(known, sid))
                return;
        others.push_back(sid);
    }
};

// Walks every entry that applies to the file itself, inherited ones too. Denying entries
// grant nothing; entries only for a folder's future children do not apply.
Grants grants_to_others(PACL dacl, PSID owner) {
    Grants grants;
    const std::vector<BYTE> me = current_user_sid();
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(dacl, index, &entry)) {
            grants.unknown.push_back("entry " + std::to_string(index) + " unreadable");
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
            header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            const PSID sid = &allowed->SidStart;
            if ((allowed->Mask & kSecretAccess) != 0 && !may_hold_secret(sid, owner, me))
                grants.add(sid);
        } else if (header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                   header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
                   header->AceType == ACCESS_ALLOWED_COMPOUND_ACE_TYPE) {
            grants.unknown.push_back("type " + std::to_string(header->AceType));
        }
    }
    return grants;
}

// The icacls command that leaves the file to the account reading it alone.
std::string icacls_fix(const std::filesystem::path& file, const std::vector<PSID>& others) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(file, ec);
    std::string command = "icacls \"" + utf8_text(ec ? file : absolute) + "\" /inheritance:r";
    const std::vector<BYTE> me = current_user_sid();
    command += me.empty() ? " /grant:r \"%USERNAME%:F\""
                          : " /grant:r \"*" + sid_text(const_cast<BYTE*>(me.data())) + ":F\"";
    if (!others.empty()) {
        command += " /remove:g";
        for (const PSID sid : others)
            command += " \"*" + sid_text(sid) + "\"";
    }
    return command;
}

std::string refusal(const std::filesystem::path& file, const Grants& grants) {
    std::string text = "may be read by others: its access list ";
    if (!grants.others.empty()) {
        text += "grants";
        for (std::size_t i = 0; i < grants.others.size(); ++i)
            text += (i == 0 ? " " : ", ") + account_name(grants.others[i]);
    } else {
        text += "has entries this check cannot read (";
        for (std::size_t i = 0; i < grants.unknown.size(); ++i)
            text += (i == 0 ? "" : ", ") + grants.unknown[i];
        text += ")";
    }
    return text + " (make it owner-only: " + icacls_fix(file, grants.others) + ")";
}

}  // namespace

std::optional<std::string> access_list_refusal(ACL* dacl, PSID owner,
                                               const std::filesystem::path& file) {
    // No access list at all lets everyone do everything: a FAT or exFAT drive keeps none.
    if (!dacl)
        return "may be read by anyone: it has no access list (a FAT or exFAT drive keeps "
               "none); keep it on an NTFS drive, then make it owner-only: " +
               icacls_fix(file, {});
    const Grants grants = grants_to_others(dacl, owner);
    if (grants.others.empty() && grants.unknown.empty())
        return std::nullopt;
    return refusal(file, grants);
}

}  // namespace qn708::line
