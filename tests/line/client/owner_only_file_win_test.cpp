// A secret file's access list on Windows. Wine keeps no access list of its own: it makes one
// from the file's Unix mode (the owner, SYSTEM, and Everyone for the "other" bits), so the
// files here try what that can hold, and the access lists themselves are checked in memory.
#include <windows.h>
// After windows.h: the SID-text declarations build on its types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <stdexcept>
#include <vector>

#include "device/platform/utf8_path.hpp"
#include "device/platform/windows_handle.hpp"
#include "line/client/line_settings.hpp"
#include "line/client/owner_only_file.hpp"
#include "line/client/secret_access_list_win.hpp"
#include "owner_only.hpp"
#include "test_support.hpp"

namespace qn708::line {
namespace {

using qn708::testing::TempWorkDir;
using ::testing::HasSubstr;
using ::testing::Not;

using Sid = std::vector<BYTE>;

// Windows allocates the SID and leaves the caller to free it, which LocalMemory does; the bytes
// are copied out first so that the result stands on its own. EXPECT is used because ASSERT cannot
// return from a function with a value.
Sid sid_from_text(const char* text) {
    PSID sid = nullptr;
    EXPECT_TRUE(::ConvertStringSidToSidA(text, &sid)) << text;
    const LocalMemory owned(sid);
    const auto* bytes = static_cast<const BYTE*>(sid);
    return Sid(bytes, bytes + ::GetLengthSid(sid));
}

Sid my_sid() {
    HANDLE raw = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw));
    const WindowsHandle token(raw);
    // The first call has no buffer and is meant to fail: it only reports the size needed, and the
    // second fills a buffer of that size.
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    EXPECT_TRUE(::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size));
    // The pointer leads into the user buffer itself, so the SID has to be copied before the buffer
    // goes.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(sid);
    return Sid(bytes, bytes + ::GetLengthSid(sid));
}

const char* const kEveryone = "S-1-1-0";
const char* const kUsers = "S-1-5-32-545";
const char* const kAuthenticatedUsers = "S-1-5-11";
const char* const kSystem = "S-1-5-18";
const char* const kAdministrators = "S-1-5-32-544";
// Needs no such account on the machine, since the SID is built from its text alone.
const char* const kAnotherUser = "S-1-5-21-1-2-3-1001";
// Recognised by comparing pointers, not text, so pass this constant itself and not a literal "me".
const char* const kMe = "me";  // the account the test runs as

// The defaults describe an explicit grant to read, so {kEveryone} alone means that everyone may
// read the file.
struct Entry {
    const char* who;
    ACCESS_MASK mask = FILE_GENERIC_READ;
    bool allow = true;
    BYTE flags = 0;  // INHERITED_ACE, INHERIT_ONLY_ACE, ...
};

// An access list of exactly these entries, in a buffer of its own.
std::vector<BYTE> access_list(const std::vector<Entry>& entries) {
    std::vector<Sid> sids;
    DWORD size = sizeof(ACL);
    for (const auto& entry : entries) {
        sids.push_back(entry.who == kMe ? my_sid() : sid_from_text(entry.who));
        // Each entry takes its fixed part plus the SID. The fixed part already counts the SID's
        // first 4 bytes, so the buffer is slightly larger than needed: for Everyone, with a
        // 12-byte SID, 8 + 12 + 12 = 32 where 28 are used.
        size += sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(sids.back().size());
    }
    std::vector<BYTE> buffer(size);
    auto* dacl = reinterpret_cast<ACL*>(buffer.data());
    EXPECT_TRUE(::InitializeAcl(dacl, size, ACL_REVISION));
    // Entries are appended in the order given and are not sorted, so a denial meant to come first
    // must be listed first.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        EXPECT_TRUE(
            e.allow ? ::AddAccessAllowedAceEx(dacl, ACL_REVISION, e.flags, e.mask, sids[i].data())
                    : ::AddAccessDeniedAceEx(dacl, ACL_REVISION, e.flags, e.mask, sids[i].data()));
    }
    return buffer;
}

TEST(OwnerOnlyFile, OnlyTheOwnerTheReaderSystemAndAdministratorsMayBeGrantedTheSecret) {
    // Never opened: the list and the owner are passed in directly, and the path serves only for
    // the text of the refusal.
    const std::filesystem::path file = "C:\\station\\line-password";
    const Entry mine{kMe, FILE_ALL_ACCESS};
    // The accepted cases include grants that do not open the contents: reading attributes only, or
    // an entry that merely passes to a folder's children. The refused ones include rights that
    // lead to the contents indirectly: with WRITE_DAC an account can grant itself reading, and
    // GENERIC_ALL is a bit of its own that a test for the file-read bits alone would miss.
    const struct {
        const char* name;
        const char* owner;
        std::vector<Entry> entries;
        const char* refused;  // the account the refusal names and removes; null: accepted
    } cases[] = {
        {"the owner alone", kMe, {mine}, nullptr},
        {"with SYSTEM and the Administrators",
         kMe,
         {mine, {kSystem, FILE_ALL_ACCESS}, {kAdministrators, FILE_ALL_ACCESS}},
         nullptr},
        {"owned by the Administrators, read by me", kAdministrators, {mine}, nullptr},
        {"owned by another account, granted to it", kAnotherUser, {mine, {kAnotherUser}}, nullptr},
        {"everyone denied", kMe, {{kEveryone, FILE_ALL_ACCESS, false}, mine}, nullptr},
        {"everyone may read its attributes only",
         kMe,
         {mine, {kEveryone, FILE_READ_ATTRIBUTES | SYNCHRONIZE | READ_CONTROL}},
         nullptr},
        {"for a folder's children only",
         kMe,
         {mine, {kEveryone, GENERIC_READ, true, INHERIT_ONLY_ACE}},
         nullptr},
        {"everyone may read", kMe, {mine, {kEveryone}}, kEveryone},
        {"the users may read, inherited",
         kMe,
         {mine, {kUsers, FILE_GENERIC_READ, true, INHERITED_ACE}},
         kUsers},
        {"authenticated users may write",
         kMe,
         {mine, {kAuthenticatedUsers, FILE_GENERIC_WRITE}},
         kAuthenticatedUsers},
        {"another user may change its access list",
         kMe,
         {mine, {kAnotherUser, WRITE_DAC}},
         kAnotherUser},
        {"everyone, by the generic right", kMe, {mine, {kEveryone, GENERIC_ALL}}, kEveryone},
        {"everyone twice, inherited and explicit",
         kMe,
         {mine, {kEveryone}, {kEveryone, FILE_GENERIC_READ, true, INHERITED_ACE}},
         kEveryone},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto dacl = access_list(each.entries);
        Sid owner = each.owner == kMe ? my_sid() : sid_from_text(each.owner);
        const auto why =
            access_list_refusal(reinterpret_cast<ACL*>(dacl.data()), owner.data(), file);
        if (!each.refused) {
            // The message is evaluated only when the comparison fails, which is when there is a
            // text to show.
            EXPECT_EQ(why, std::nullopt) << *why;
            continue;
        }
        ASSERT_TRUE(why.has_value());
        EXPECT_THAT(*why, HasSubstr("may be read by others: its access list grants"));
        EXPECT_THAT(*why, HasSubstr("icacls \"C:\\station\\line-password\" /inheritance:r "
                                    "/grant:r \"*"));
        // icacls takes a SID in place of a name after a star, so for Everyone this is "*S-1-1-0"
        // with its quotes. The closing quote keeps it from matching the start of a longer SID.
        const std::string account = std::string("\"*") + each.refused + "\"";
        EXPECT_THAT(*why, HasSubstr("/remove:g " + account));
        // The first and the last match are the same place, so the account stands there once. The
        // case with two grants to Everyone needs this: two entries, one removal.
        EXPECT_EQ(why->find(account), why->rfind(account)) << "an account named twice";
    }
}

TEST(OwnerOnlyFile, NoAccessListAtAllIsRefusedSayingWhatToDo) {
    // To Windows a null list means full access for everyone, unlike an empty list, which grants
    // nothing. The owner is null as well, so the refusal must not depend on one.
    const auto why = access_list_refusal(nullptr, nullptr, "E:\\line-key.pem");
    ASSERT_TRUE(why.has_value());
    EXPECT_THAT(*why, HasSubstr("no access list"));
    EXPECT_THAT(*why, HasSubstr("NTFS"));
    EXPECT_THAT(*why, HasSubstr("icacls \"E:\\line-key.pem\" /inheritance:r"));
}

// The file's own access list, as the system gives it: what Wine holds of it.
TEST(OwnerOnlyFile, AFileEveryoneMayReadIsRefusedAndUsedOnceOwnerOnly) {
    TempWorkDir dir;
    _putenv_s(kLinePasswordVariable, "");
    const auto file = qn708::testing::write_file(dir.path() / "line-password", "s3cret\n");
    // The descriptor set up below stores a pointer to this list and no copy, so the buffer has to
    // live until SetFileSecurityW has run.
    auto open_to_all = access_list({{kMe, FILE_ALL_ACCESS}, {kEveryone}});
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE,
                                            reinterpret_cast<ACL*>(open_to_all.data()), FALSE));
    ASSERT_TRUE(::SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, &descriptor));
    // Caught by hand because the message matters: it must name the file, the account and the
    // command to run, and must not show the password.
    try {
        line_password(file);
        ADD_FAILURE() << "a password file everyone may read was used";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("the line's password file " + utf8_text(file)));
        EXPECT_THAT(e.what(), HasSubstr("Everyone"));
        EXPECT_THAT(e.what(), HasSubstr("icacls \"" + utf8_text(file) + "\""));
        EXPECT_THAT(e.what(), Not(HasSubstr("s3cret")));
    }
    // The same file is taken once its access list is narrowed, so the refusal above was due to the
    // list and not to the contents.
    qn708::testing::make_owner_only(file);
    EXPECT_EQ(readable_by_others(file), std::nullopt);
    EXPECT_EQ(line_password(file), "s3cret");
}

TEST(OwnerOnlyFile, AFileWhoseAccessListCannotBeReadIsRefused) {
    TempWorkDir dir;
    const auto why = readable_by_others(dir.path() / "missing.pem");
    ASSERT_TRUE(why.has_value());
    // Error 2 is Windows' "file not found". A list that cannot be read is reported as a reason to
    // refuse, not passed over as readable by nobody else.
    EXPECT_THAT(*why, HasSubstr("cannot be checked: its access list cannot be read (error 2)"));
}

}  // namespace
}  // namespace qn708::line
