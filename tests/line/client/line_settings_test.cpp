/*
 * Checks how the line's settings are read and refused: where the password comes from, which
 * station, program and broker values are turned down, and which TLS files go with which broker
 * address. A password file that others may read ends in std::runtime_error, bad settings in
 * std::invalid_argument, and most tests also look for the words that tell the user what to mend.
 * The environment variable is shared by the whole process and wins over the file, so tests that
 * read a password first set or clear it through PasswordVariable.
 */
#include "line/client/line_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "owner_only.hpp"
#include "test_support.hpp"

namespace qn708::line {
namespace {

using qn708::testing::TempWorkDir;

// Sets or clears QN708_LINE_PASSWORD for one test.
class PasswordVariable {
  public:
    // Null clears the variable, so that one set in the shell running the tests cannot hide the
    // file's password.
    explicit PasswordVariable(const char* value) { set(value); }
    // Clears the variable and does not bring back an earlier value. Two of these alive at once
    // would disturb each other, which is why the test below ends the first in its own block.
    ~PasswordVariable() { set(nullptr); }

  private:
    static void set(const char* value) {
#ifdef _WIN32
        // On Windows an empty value removes the variable; elsewhere it would stay set but empty,
        // hence the separate unsetenv branch.
        _putenv_s(kLinePasswordVariable, value ? value : "");
#else
        if (value)
            setenv(kLinePasswordVariable, value, 1);
        else
            unsetenv(kLinePasswordVariable);
#endif
    }
};

TEST(LineSettings, PasswordFromTheEnvironmentFirstThenTheFile) {
    TempWorkDir dir;
    // The Windows line end must not become part of the password: the file's 8 bytes give the 6
    // characters "s3cret".
    const auto file = qn708::testing::write_file(dir.path() / "line-password", "s3cret\r\n");
    qn708::testing::make_owner_only(file);
    {
        PasswordVariable variable(nullptr);
        EXPECT_EQ(line_password(file), "s3cret");
        // A missing file counts as no password and is not an error, the same as when no file is
        // named.
        EXPECT_EQ(line_password(dir.path() / "missing"), "");
        EXPECT_EQ(line_password(std::nullopt), "");
    }
    PasswordVariable variable("from-env");
    EXPECT_EQ(line_password(file), "from-env");
}

#ifndef _WIN32
TEST(LineSettings, APasswordFileOthersMayReadIsRefusedWithoutShowingIt) {
    TempWorkDir dir;
    PasswordVariable variable(nullptr);
    const auto file = qn708::testing::write_file(dir.path() / "line-password", "s3cret\n");
    // Replaces the whole mode, giving 0440. The group's read bit alone must be enough for a
    // refusal.
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    try {
        line_password(file);
        FAIL() << "a group-readable password file was used";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("line-password"), std::string::npos) << message;
        EXPECT_NE(message.find("chmod 600"), std::string::npos) << message;
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    }
}
#endif

TEST(LineSettings, BadSettingsAreRefusedWithTheirReason) {
    // Accepted as it stands, so each refusal below is due to the one field changed in its copy.
    const LineSettings good{{"", "broker", 1883}, "line1-pc07", "", "qn708-tool", "v1"};
    EXPECT_NO_THROW(check_line_settings(good));
    auto bad_station = good;
    // The station name is one level of the MQTT topics, and a slash would split it in two.
    bad_station.station = "line1/pc07";
    auto bad_program = good;
    bad_program.program = "other";
    auto no_host = good;
    no_host.broker.host = "";
    for (const auto& settings : {bad_station, bad_program, no_host})
        EXPECT_THROW(check_line_settings(settings), std::invalid_argument);
}

TEST(LineSettings, TlsFilesAreCheckedAtStartEachRefusalNamingItsSetting) {
    TempWorkDir dir;
    // These are not real certificates or keys, yet the good sets below are accepted: the check
    // looks at whether the files exist, what kind they are and who may read them, and does not
    // parse them.
    const auto ca = qn708::testing::write_file(dir.path() / "ca.crt", "CA");
    const auto cert = qn708::testing::write_file(dir.path() / "pc07.crt", "CERT");
    const auto key = qn708::testing::write_file(dir.path() / "pc07.key", "KEY");
    const auto open_key = qn708::testing::write_file(dir.path() / "open.key", "KEY");
    qn708::testing::make_owner_only(key);
    qn708::testing::make_readable_by_everyone(open_key);
    const auto tls = parse_broker_url("mqtts://pc07@broker.plant");
    const auto plain = parse_broker_url("mqtt://pc07@127.0.0.1");
    EXPECT_NO_THROW(check_broker_tls(tls, {ca, {}, {}}, {"ca_file", "cert_file", "key_file"}));
    EXPECT_NO_THROW(check_broker_tls(tls, {ca, cert, key}, {"ca_file", "cert_file", "key_file"}));
    EXPECT_NO_THROW(check_broker_tls(plain, {}, {"ca_file", "cert_file", "key_file"}));
    struct Case {
        BrokerAddress broker;
        BrokerTls files;
        std::string problem;
    };
    // Each case breaks one rule, and problem is a piece of the message expected for it. The second
    // {tls, ...} group of files shows both halves of the rule that certificate and key come
    // together, and a directory stands in for a CA path that exists but is no file.
    const std::vector<Case> cases = {
        {tls, {}, "mqtts:// needs ca_file"},
        {tls, {dir.path() / "missing.crt", {}, {}}, "ca_file: the CA file"},
        {tls, {dir.path(), {}, {}}, "is not a regular file"},
        {tls, {ca, cert, {}}, "cert_file without key_file"},
        {tls, {ca, {}, key}, "key_file without cert_file"},
        {tls, {ca, dir.path() / "missing.crt", key}, "does not exist"},
        {plain, {ca, {}, {}}, "give it as mqtts://"},
        {plain, {{}, cert, key}, "give it as mqtts://"},
        {tls, {ca, cert, open_key}, "key_file: the client key"},
    };
    for (const auto& c : cases) {
        try {
            check_broker_tls(c.broker, c.files, {"ca_file", "cert_file", "key_file"});
            ADD_FAILURE() << "taken: " << c.problem;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
    }
    // Plain MQTT is said only beyond this machine.
    EXPECT_FALSE(plain_text_warning(plain));
    EXPECT_FALSE(plain_text_warning(tls));
    // The same host as in the mqtts address, so only the scheme makes the difference. No port is
    // given, and the warning shows the default, 1883.
    const auto warning = plain_text_warning(parse_broker_url("mqtt://pc07@broker.plant"));
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->find("broker.plant:1883"), std::string::npos) << *warning;
}

}  // namespace
}  // namespace qn708::line
