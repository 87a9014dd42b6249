#pragma once

#include <QFont>

namespace qn708 {

// The station's two fonts. Where the preferred family is not installed, the nearest
// available one stands in so the window looks alike on every machine.

// Port names, the image path and the ".." button: "Monaco" 12, else a monospace font.
QFont port_font();

// Labels, check boxes, the start/stop button and status lines: "Microsoft YaHei UI" 10, else
// a font with Chinese glyphs (SimSun is on every Chinese Windows).
QFont text_font();

}  // namespace qn708
