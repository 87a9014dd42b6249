// The names the TLS library is given for its files on Windows: the ANSI code page's, which
// under Wine here is Windows-1252 (its "é", no Chinese).
#include "line/client/tls_file_name.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include "device/platform/utf8_path.hpp"

namespace qn708::line {
namespace {

TEST(TlsFileName, TheCodePagesNameOrNoneWhereItLacksACharacter) {
    if (::GetACP() != 1252)
        GTEST_SKIP() << "the cases are Windows-1252's; this system's code page is " << ::GetACP();
    EXPECT_EQ(tls_file_name(""), std::optional<std::string>(""));
    EXPECT_EQ(tls_file_name(utf8_path("C:\\certs\\ca.crt")), "C:\\certs\\ca.crt");
    EXPECT_EQ(tls_file_name(utf8_path("C:\\Zertifikate é\\ca.crt")),
              "C:\\Zertifikate \xE9\\ca.crt");
    EXPECT_EQ(tls_file_name(utf8_path("C:\\用户\\ca.crt")), std::nullopt);
    // No best fit: "ł" must not become an "l" that names another folder.
    EXPECT_EQ(tls_file_name(utf8_path("C:\\Łódź\\ca.crt")), std::nullopt);
}

}  // namespace
}  // namespace qn708::line
