/*
 * Checks how the resource directory is chosen: a program directory with share/qn708-tool beside it
 * yields that directory, and a run from the build tree falls back to the working directory.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <filesystem>

#include "app/resource_dir.hpp"
#include "test_support.hpp"

namespace qn708::testing {
namespace {

namespace fs = std::filesystem;

TEST(ResourceDir, ShippedCopyIsKnownByTheDataDirectoryBesideItsBinDirectory) {
    const TempWorkDir dir;
    fs::create_directories("usr/bin");
    // This bin directory has no share directory beside it, so the lookup must give nothing rather
    // than find the one under usr.
    fs::create_directories("opt/bin");
    fs::create_directories("usr/share/qn708-tool/icon");
    const QString root = QDir::currentPath();

    EXPECT_EQ(shipped_resource_dir(root + "/usr/bin"), root + "/usr/share/qn708-tool");
    EXPECT_EQ(shipped_resource_dir(root + "/opt/bin"), std::nullopt);
}

TEST(ResourceDir, BuildTreeRunReadsTheWorkingDirectory) {
    const TempWorkDir dir;
    EXPECT_EQ(shipped_resource_dir(QCoreApplication::applicationDirPath()), std::nullopt);
    EXPECT_EQ(resource_dir(), QDir::currentPath());
}

}  // namespace
}  // namespace qn708::testing
