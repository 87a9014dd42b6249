#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QWidget>
#include <filesystem>

#include "app/main_window.hpp"
#include "app/qt_translations.hpp"
#include "station_test_support.hpp"
#include "test_support.hpp"
#include "version/version.hpp"

namespace qn708::testing {
namespace {

TEST(MainWindow, TitleShowsTheVersionBeforeItsDate) {
    // The displayed version is the full version text up to its first "_".
    const std::string_view full = kVersionText;
    // Without a "_" substr would take the whole text, so the comparison below would no longer show
    // a cut.
    ASSERT_NE(full.find('_'), std::string_view::npos) << full;
    EXPECT_EQ(full.substr(0, full.find('_')), kDisplayedVersion);

    QWidget window;
    dress_main_window(window, QDir::currentPath());
    EXPECT_EQ(window.windowTitle().toStdString(),
              "QN708 Production Tool " + std::string(kDisplayedVersion));
}

TEST(MainWindow, IconComesFromTheResourceDirectoryAndItsAbsenceIsSaid) {
    const TempWorkDir dir;
    const QString resources = QDir::currentPath();
    const std::string icon =
        QDir::toNativeSeparators(resources + "/icon/veltaro.ico").toStdString();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool shown;
        std::string logged;
    };
    // The order matters: the cases share one directory, so the missing file must come first, and
    // the last case overwrites the bad file left by the second.
    const Case cases[] = {
        {"no icon file", [] {}, false, "WARNING:root:window icon " + icon + " not found"},
        {"not an icon", [] { write_file("icon/veltaro.ico", "not an icon"); }, false,
         "WARNING:root:window icon " + icon + " could not be read"},
        {"the product's icon",
         [] {
             std::filesystem::copy_file(QN708_ICON_FILE, "icon/veltaro.ico",
                                        std::filesystem::copy_options::overwrite_existing);
         },
         true, "INFO:root:window icon " + icon},
    };
    std::filesystem::create_directory("icon");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const RootLogCapture log;
        QWidget window;
        dress_main_window(window, resources);
        EXPECT_EQ(!window.windowIcon().isNull(), c.shown);
        EXPECT_EQ(log.text(), c.logged + "\n");
    }
}

}  // namespace
}  // namespace qn708::testing

namespace qn708::testing {
namespace {

TEST(QtTranslations, QtsOwnDialogTextsSpeakChinese) {
    ASSERT_TRUE(load_qt_chinese());
    // The file chooser's and every message box's words, as Qt looks them up.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"),
              QString::fromUtf8("查找范围："));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("取消"));
}

}  // namespace
}  // namespace qn708::testing
