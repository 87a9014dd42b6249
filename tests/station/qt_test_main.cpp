// Test entry for suites that drive the station's widgets: a QApplication for the whole run,
// headless unless the environment chooses a platform.
#include <gtest/gtest.h>
#include <QApplication>

#include "device/record/process_log.hpp"

int main(int argc, char** argv) {
    qn708::install_process_log();
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
