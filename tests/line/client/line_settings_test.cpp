/*
 * Checks where the line password comes from and which settings are refused. The password tests set
 * or clear the environment variable first, because it takes precedence over the file and a value
 * left in the shell would hide what the file gives.
 */
#include "line/client/line_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "test_support.hpp"

namespace qn708::line {
namespace {

using qn708::testing::TempWorkDir;

// Sets or clears QN708_LINE_PASSWORD for one test.
class PasswordVariable {
  public:
    // A null value clears the variable. The destructor clears it too, so it ends up unset whatever
    // it held before.
    explicit PasswordVariable(const char* value) { set(value); }
    ~PasswordVariable() { set(nullptr); }

  private:
    static void set(const char* value) {
#ifdef _WIN32
        // On Windows, setting an empty value removes the variable.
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
    // The line ending is not part of the password: "s3cret\r\n" must be read as "s3cret".
    const auto file = qn708::testing::write_file(dir.path() / "line-password", "s3cret\r\n");
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        PasswordVariable variable(nullptr);
        EXPECT_EQ(line_password(file), "s3cret");
        // A missing file, or no file at all, gives an empty password and no error.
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
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    // Caught by hand because the message matters: it must name the file and the cure, but not the
    // password.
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
    const LineSettings good{{"", "broker", 1883}, "line1-pc07", "", "qn708-tool", "v1"};
    EXPECT_NO_THROW(check_line_settings(good));
    // Each copy spoils one field of settings just shown to be accepted, so that field must be the
    // cause of the refusal.
    auto bad_station = good;
    bad_station.station = "line1/pc07";
    auto bad_program = good;
    bad_program.program = "other";
    auto no_host = good;
    no_host.broker.host = "";
    for (const auto& settings : {bad_station, bad_program, no_host})
        EXPECT_THROW(check_line_settings(settings), std::invalid_argument);
}

}  // namespace
}  // namespace qn708::line
