/*
 * Picks the station's two fonts by trying family names in order of preference and taking the first
 * one installed, or a system font when none is.
 */
#include "station/adaptive.hpp"

#include <QFontDatabase>
#include <QStringList>

namespace qn708 {

namespace {

QFont first_installed(const QStringList& families, const QFont& fallback, int point_size) {
    QFont font = fallback;
    for (const QString& family : families) {
        if (QFontDatabase::hasFamily(family)) {
            font = QFont(family);
            break;
        }
    }
    // Set after the choice, so the fallback gets the requested size too.
    font.setPointSize(point_size);
    return font;
}

}  // namespace

QFont port_font() {
    static const QStringList families = {"Monaco",           "Menlo",           "Consolas",
                                         "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono"};
    QFont fallback = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Steers Qt towards another fixed-width font if the fallback's own family cannot be matched.
    fallback.setStyleHint(QFont::Monospace);
    return first_installed(families, fallback, 12);
}

QFont text_font() {
    static const QStringList families = {
        "Microsoft YaHei UI",  "Microsoft YaHei",  "SimSun",
        "PingFang SC",         "Noto Sans CJK SC", "Source Han Sans SC",
        "WenQuanYi Micro Hei", "WenQuanYi Zen Hei"};
    return first_installed(families, QFontDatabase::systemFont(QFontDatabase::GeneralFont), 10);
}

}  // namespace qn708
