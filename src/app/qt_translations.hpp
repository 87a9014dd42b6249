#pragma once

namespace qn708 {

// Qt's own texts (the file chooser's "Look in", "Open", "Cancel", the message boxes'
// buttons) in Chinese, as the station's own: the translation shipped inside the program.
// False, with a WARNING under root, when it could not be loaded (the dialogs stay English).
// Call once the application object exists.
bool load_qt_chinese();

}  // namespace qn708
