#include "app/resource_dir.hpp"

#include <QCoreApplication>
#include <QDir>

namespace qn708 {

std::optional<QString> shipped_resource_dir(const QString& executable_dir) {
    // The install rules put the resource files at this path relative to the bin directory.
    const QDir dir(executable_dir + QStringLiteral("/" QN708_DATA_FROM_BIN));
    if (!dir.exists())
        return std::nullopt;
    return dir.canonicalPath();
}

QString resource_dir() {
    // applicationDirPath() follows links to the executable itself, so a link on PATH to a
    // shipped copy still finds that copy's files.
    return shipped_resource_dir(QCoreApplication::applicationDirPath())
        .value_or(QDir::currentPath());
}

}  // namespace qn708
