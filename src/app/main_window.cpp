/*
 * Titles the main window and sets its icon, logging how each attempt ended. A missing or
 * unreadable icon costs only a warning: the title is set first and stays.
 */
#include "app/main_window.hpp"

#include <QDir>
#include <QFileInfo>
#include <QIcon>

#include "device/record/process_log.hpp"
#include "version/version.hpp"

namespace qn708 {

namespace {

QString main_window_title() {
    // Built from pointer and length, so the version text needs no terminating null.
    return QStringLiteral("QN708 Production Tool ") +
           QString::fromUtf8(kDisplayedVersion.data(),
                             static_cast<qsizetype>(kDisplayedVersion.size()));
}

}  // namespace

void dress_main_window(QWidget& window, const QString& resource_dir) {
    window.setWindowTitle(main_window_title());

    const QString path =
        QDir::toNativeSeparators(resource_dir + QStringLiteral("/icon/veltaro.ico"));
    const std::string shown = path.toStdString();
    // Tested apart from decoding, so the log tells a wrong path from an undecodable file.
    if (!QFileInfo::exists(path)) {
        root_logger()->warn("window icon {} not found", shown);
        return;
    }
    // QIcon decodes the file at once; no sizes means the file or the image plug-in is unusable.
    const QIcon icon(path);
    if (icon.availableSizes().isEmpty()) {
        root_logger()->warn("window icon {} could not be read", shown);
        return;
    }
    window.setWindowIcon(icon);
    root_logger()->info("window icon {}", shown);
}

}  // namespace qn708
