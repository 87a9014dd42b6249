#include "app/qt_translations.hpp"

#include <QCoreApplication>
#include <QTranslator>

#include "device/record/process_log.hpp"

namespace qn708 {

bool load_qt_chinese() {
    // Built into the program from Debian's qt6-translations-l10n, so a Windows copy, whose Qt
    // is linked in without its translations, speaks Chinese as well.
    static QTranslator translator;
    const QString file = QStringLiteral(":/translations/qtbase_zh_CN.qm");
    if (!translator.load(file)) {
        root_logger()->warn("Qt's Chinese texts {} could not be loaded; its dialogs stay English",
                            file.toStdString());
        return false;
    }
    QCoreApplication::installTranslator(&translator);
    return true;
}

}  // namespace qn708
