// qn708-tool: the QN708 production station. Programs firmware into many QN708 boards at once,
// one board per serial port.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console.hpp"
#include "process_log.hpp"
#include "qn708_otp_tool_ui.hpp"

namespace {

constexpr std::string_view kVersion = "v1.0.2_20210924";

// The part shown in the title: "v1.0.2".
std::string displayed_version() {
    return std::string(kVersion.substr(0, kVersion.find('_')));
}

// The argument list as one line: ['prog', '-x'], every backslash doubled.
std::string argument_line(int argc, char** argv) {
    std::string line = "[";
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            line += ", ";
        line += '\'';
        for (char c : QString::fromLocal8Bit(argv[i]).toStdString()) {
            if (c == '\\')
                line += '\\';
            line += c;
        }
        line += '\'';
    }
    return line + "]";
}

// Where the program's own resource files lie: the data directory of an installed copy, or the
// working directory when run from anywhere else (such as the build tree).
QString resource_dir() {
    const QDir installed(QCoreApplication::applicationDirPath() + QStringLiteral("/") +
                         QStringLiteral(QN708_DATA_FROM_BIN));
    if (installed.exists())
        return installed.absolutePath();
    return QDir::currentPath();
}

}  // namespace

int main(int argc, char** argv) {
    qn708::install_process_log();
    const auto console = qn708::stdout_console();
    console->line(argument_line(argc, argv));
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-version") {
            console->line("version is " + std::string(kVersion));
            return 0;
        }
    }
    console->line("Run exe to run QN708OtpToolUI, or use option '-version' to get exe's version");

    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QString::fromStdString("QN708 Production Tool " + displayed_version()));
    const QString icon =
        QDir::toNativeSeparators(resource_dir() + QStringLiteral("/icon/veltaro.ico"));
    if (QFileInfo::exists(icon))
        window.setWindowIcon(QIcon(icon));
    // The Windows look where Qt offers it (all desktop builds do); otherwise the default.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) {
        QApplication::setStyle(style);
    }
    new qn708::QN708OtpToolUI(&window, qn708::production_services());
    window.setFixedSize(window.sizeHint());
    window.show();
    const int status = QApplication::exec();

    // Job threads still running are abandoned: the tool ends as soon as its window closes.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
