#pragma once

#include <QString>
#include <QWidget>

namespace qn708 {

// Gives the main window its title ("QN708 Production Tool " and the displayed version) and the icon
// "icon/veltaro.ico" of `resource_dir`. Says on the process log which icon file the window shows,
// or why it shows none.
void dress_main_window(QWidget& window, const QString& resource_dir);

}  // namespace qn708
