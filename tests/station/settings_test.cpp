/*
 * Checks how the station's settings are read from config.json, defaulted, changed and written
 * back. Loading must leave the disk alone: missing keys and unusable files give defaults, and only
 * `save` writes, first keeping an unusable original as config.json.bak. Keys the settings do not
 * know must survive with their place in the file. Each test has its own working directory and
 * captures the root log, where problems with the file are reported.
 */
#include <gtest/gtest.h>

#include "station/station_settings.hpp"
#include "station_test_support.hpp"
#include "test_support.hpp"

namespace qn708::testing {
namespace {

// Compared byte for byte with the saved file, so key order, the indent of four spaces and the lack
// of a final newline all count. The doubled backslash in the file is JSON's escape for the single
// one in the path.
constexpr const char* kDefaultsText =
    "{\n"
    "    \"hide_console\": 1,\n"
    "    \"bin_path\": \"bin\\\\vlt_app.fls\",\n"
    "    \"baudrate\": 4,\n"
    "    \"need_erase\": 0,\n"
    "    \"need_reboot\": 0,\n"
    "    \"auto_restart\": 0\n"
    "}";

class SettingsTest : public ::testing::Test {
  protected:
    // The tests name their files by relative paths, which resolve in this directory.
    TempWorkDir work_dir;
    // Captures from before the test body runs, so it also holds what a load reports; an empty text
    // means nothing was logged.
    RootLogCapture log;
};

TEST_F(SettingsTest, NoFileGivesTheDefaultsAndTheFirstSaveWritesAllSixKeys) {
    auto settings = StationSettings::load("config.json");
    EXPECT_EQ(settings.hide_console(), 1);
    EXPECT_EQ(settings.bin_path(), "bin\\vlt_app.fls");
    EXPECT_EQ(settings.baudrate(), 4);
    // With flags of 0 or 1, the sum is 0 only if all three are 0.
    EXPECT_EQ(settings.need_erase() + settings.need_reboot() + settings.auto_restart(), 0);
    EXPECT_FALSE(std::filesystem::exists("config.json")) << "loading never writes";

    ASSERT_TRUE(settings.save());
    EXPECT_EQ(read_file("config.json"), kDefaultsText);
    // There was no original to keep, so a first save makes no backup.
    EXPECT_FALSE(std::filesystem::exists("config.json.bak"));
    EXPECT_EQ(log.text(), "");
}

TEST_F(SettingsTest, MissingKeysAreAddedAfterTheFileKeysAndUnknownOnesSurvive) {
    write_file("config.json",
               "{\"operator\": {\"name\": \"王\", \"shifts\": [1, 2]}, \"need_erase\": 1, "
               "\"ratio\": 0.5}");
    auto settings = StationSettings::load("config.json");
    EXPECT_EQ(settings.need_erase(), 1);
    // The arguments are need_erase, need_reboot and auto_restart, in that order: the file's
    // need_erase goes from 1 to 0 in its old place, while need_reboot is added as 1 at the end.
    settings.set_flags(0, 1, 0);
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(read_file("config.json"),
              "{\n"
              "    \"operator\": {\n"
              "        \"name\": \"王\",\n"
              "        \"shifts\": [\n"
              "            1,\n"
              "            2\n"
              "        ]\n"
              "    },\n"
              "    \"need_erase\": 0,\n"
              "    \"ratio\": 0.5,\n"
              "    \"hide_console\": 1,\n"
              "    \"bin_path\": \"bin\\\\vlt_app.fls\",\n"
              "    \"baudrate\": 4,\n"
              "    \"need_reboot\": 1,\n"
              "    \"auto_restart\": 0\n"
              "}");
}

// The order the station runs is an order file or a line's order, never both: each set drops
// the other, and no order drops both.
TEST_F(SettingsTest, AnOrderFileAndALineOrderAreKeptOneAtATime) {
    write_file("config.json", "{\"ratio\": 0.5, \"order_file\": \"wo7.qn708order\"}");
    auto settings = StationSettings::load("config.json");
    settings.set_line_order("WO-8");
    EXPECT_FALSE(settings.order_file());
    EXPECT_EQ(settings.line_order(), "WO-8");
    ASSERT_TRUE(settings.save());
    // Loaded afresh, so this checks what reached the disk and not what the first object remembers.
    EXPECT_EQ(StationSettings::load("config.json").line_order(), "WO-8");
    settings.set_order_file("wo9.qn708order");
    EXPECT_FALSE(settings.line_order());
    EXPECT_EQ(settings.order_file(), "wo9.qn708order");
    // Set again so that clearing the order file next has a line order to drop.
    settings.set_line_order("WO-8");
    settings.set_order_file(std::nullopt);
    EXPECT_FALSE(settings.line_order());
    EXPECT_FALSE(settings.order_file());
    // The unknown key is still the first one after all the changes of order.
    EXPECT_EQ(settings.json().begin().key(), "ratio");
}

TEST_F(SettingsTest, AChinesePathIsWrittenAsUtf8WithoutEscapes) {
    auto settings = StationSettings::load("config.json");
    settings.set_bin_path("D:/固件/应用 v2.fls");
    settings.set_baudrate(1);
    ASSERT_TRUE(settings.save());
    const std::string text = read_file("config.json");
    EXPECT_NE(text.find("\"bin_path\": \"D:/固件/应用 v2.fls\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"baudrate\": 1"), std::string::npos);
    EXPECT_EQ(text.find("\\u"), std::string::npos);
    EXPECT_EQ(StationSettings::load("config.json").bin_path(), "D:/固件/应用 v2.fls");
}

struct UnusableCase {
    const char* name;
    const char* file;
    const char* error;  // part of the ERROR line under root
};

// GoogleTest finds this through the type's namespace, so it has to stay beside UnusableCase.
// Failures then print the case's name instead of the bytes of its pointers.
void PrintTo(const UnusableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnusableSettingsTest : public SettingsTest,
                             public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableSettingsTest, DefaultsStandAndTheOriginalIsKeptBeforeTheFirstSave) {
    const UnusableCase& c = GetParam();
    write_file("config.json", c.file);
    auto settings = StationSettings::load("config.json");

    // The files with a single bad value hold no other known key, so the remaining defaults apply
    // to them as well.
    EXPECT_EQ(settings.baudrate(), 4);
    EXPECT_EQ(settings.bin_path(), "bin\\vlt_app.fls");
    EXPECT_EQ(settings.need_erase(), 0);
    EXPECT_NE(log.text().find("ERROR:root:config.json"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(c.error), std::string::npos) << log.text();
    EXPECT_EQ(read_file("config.json"), c.file) << "nothing is written before a save";
    EXPECT_FALSE(std::filesystem::exists("config.json.bak"));

    ASSERT_TRUE(settings.save());
    // The backup must equal the original exactly, even for the empty file.
    EXPECT_EQ(read_file("config.json.bak"), c.file);
    const auto reloaded = StationSettings::load("config.json");
    EXPECT_EQ(reloaded.baudrate(), 4);
    // An equal number of keys shows that the save wrote a complete file that loads again.
    EXPECT_EQ(reloaded.json().size(), settings.json().size());
}

// Three kinds of trouble: text that does not parse, a top level that is not an object, and a known
// key with a wrong type or range. The rate 5 is just above the accepted 4. The number 1e400 is
// beyond a double's largest value, about 1.8e308, so the whole file is refused and its valid rate
// of 2 gives way to the default 4.
INSTANTIATE_TEST_SUITE_P(
    Files, UnusableSettingsTest,
    ::testing::Values(UnusableCase{"NotJson", "{\"baudrate\": 2,", "is not a JSON object"},
                      UnusableCase{"Empty", "", "is not a JSON object"},
                      UnusableCase{"Array", "[1, 2]", "is not a JSON object"},
                      UnusableCase{"RateTooHigh", "{\"baudrate\": 5}", "baudrate"},
                      UnusableCase{"RateNegative", "{\"baudrate\": -1}", "baudrate"},
                      UnusableCase{"RateAsText", "{\"baudrate\": \"2\"}", "baudrate"},
                      UnusableCase{"FlagAsText", "{\"need_erase\": \"yes\"}", "need_erase"},
                      UnusableCase{"PathAsNumber", "{\"bin_path\": 7}", "bin_path"},
                      UnusableCase{"NumberBeyondDouble", "{\"baudrate\": 2, \"gain\": 1e400}",
                                   "is not a JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, AFileThatCannotBeWrittenIsReportedAndLeftAlone) {
    // A directory where the file should be can be neither read nor replaced.
    std::filesystem::create_directory("config.json");
    auto settings = StationSettings::load("config.json");
    EXPECT_EQ(settings.baudrate(), 4);
    EXPECT_FALSE(settings.save());
    EXPECT_TRUE(std::filesystem::is_directory("config.json"));
    EXPECT_NE(log.text().find("ERROR:root:config.json"), std::string::npos) << log.text();

    // No directory to write into.
    auto elsewhere = StationSettings::load("missing/config.json");
    // A save does not create the missing directory; it fails and logs the reason.
    EXPECT_FALSE(elsewhere.save());
    EXPECT_NE(log.text().find("could not be written"), std::string::npos) << log.text();
    // The directory standing in the file's place is still empty, so the failed save left nothing
    // inside it.
    EXPECT_TRUE(std::filesystem::is_empty(work_dir.path() / "config.json"));
}

}  // namespace
}  // namespace qn708::testing
