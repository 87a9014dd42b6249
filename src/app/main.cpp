// qn708-tool: the QN708 production station. Programs firmware into many QN708 boards at once,
// one board per serial port.

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_window.hpp"
#include "app/qt_translations.hpp"
#include "app/resource_dir.hpp"
#include "device/platform/program_arguments.hpp"
#include "device/platform/standard_streams.hpp"
#include "device/record/console.hpp"
#include "device/record/process_log.hpp"
#include "station/qn708_otp_tool_ui.hpp"
#include "version/version.hpp"

namespace {

// The argument list as one line: ['prog', '-x'], every backslash doubled.
std::string argument_line(const std::vector<std::string>& arguments) {
    std::string line = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += '\'';
        // Bytes that are not UTF-8 show as U+FFFD, as everywhere else the station shows text.
        for (char c : QString::fromStdString(arguments[i]).toStdString()) {
            if (c == '\\')
                line += '\\';
            line += c;
        }
        line += '\'';
    }
    return line + "]";
}

}  // namespace

int main(int argc, char** argv) {
    qn708::use_plain_standard_streams();
    qn708::install_process_log();
    const auto console = qn708::stdout_console();
    const auto arguments = qn708::program_arguments(argc, argv);
    console->line(argument_line(arguments));
    for (const auto& argument : arguments) {
        if (argument == "-version") {
            console->line("version is " + std::string(qn708::kVersionText));
            return 0;
        }
    }
    console->line("Run exe to run QN708OtpToolUI, or use option '-version' to get exe's version");

    QApplication app(argc, argv);
    qn708::load_qt_chinese();
    QWidget window;
    qn708::dress_main_window(window, qn708::resource_dir());
    // The Windows look where Qt offers it (all desktop builds do); otherwise the default.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) {
        QApplication::setStyle(style);
    }
    new qn708::QN708OtpToolUI(&window, qn708::production_services());
    // The window opens at its layout's size and may be made larger: the port area grows with
    // it, and the station grows it to show every port the first scan finds.
    window.show();
    const int status = QApplication::exec();

    // Job threads still running are abandoned: the tool ends as soon as its window closes.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
