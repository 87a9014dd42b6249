#pragma once

#include <string>

#include "device/protocol/line_rate.hpp"

namespace qn708 {

// How a board is programmed: one value, the same for the programming job (JobOptions), the
// station's batch (the options on screen), qn708-flash's options and a production order.
// Copied whole wherever it goes; where users write it, the names stay theirs:
//
//   here              config.json     order file          qn708-flash
//   image             bin_path        image.path          --image
//   rate              baudrate        rate                --baud
//   erase             need_erase      erase               --erase
//   reboot            need_reboot     reboot              --reboot
//   mass_production   auto_restart    mass_production     --loop
struct ProgrammingSettings {
    // The firmware image, as UTF-8 text (utf8_path() makes it a path); kept as given, since
    // the production record names it so. A production order's own settings hold the path as
    // its file writes it (relative to the order file's directory).
    std::string image;
    // The rate of the transfer; the boot loader is found at 115200 whatever this is.
    LineRate rate;
    // Erase the flash before the transfer.
    bool erase = false;
    // Reboot the board once it is programmed. Ignored in mass production, where the board is
    // watched until it is taken off; the station, the CLI and orders let only one be chosen.
    bool reboot = false;
    // Board after board on each port: once a programmed board is taken off, the port waits
    // for the next one.
    bool mass_production = false;

    friend bool operator==(const ProgrammingSettings&, const ProgrammingSettings&) = default;
};

}  // namespace qn708
