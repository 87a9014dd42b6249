#pragma once

// Windows only: whether a secret file's access list keeps it to its owner.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qn708::line {

// Why the access list `dacl` (null: the file has none) of `file`, owned by `owner`, lets
// others read the secret, change it or its access list, with the icacls command that makes it
// owner-only; nothing when it grants only the owner, the account running this program, SYSTEM
// and the Administrators. Inherited entries count; denying entries and entries only for a
// folder's children do not.
std::optional<std::string> access_list_refusal(ACL* dacl, PSID owner,
                                               const std::filesystem::path& file);

}  // namespace qn708::line
