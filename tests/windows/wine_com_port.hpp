#pragma once

#include <filesystem>
#include <string>

#include "bootsim/board.hpp"

namespace qn708::testing {

// A COM port of a Wine prefix that leads to an emulated board's pty while it lives.
class WineComPort {
  public:
    WineComPort(const std::filesystem::path& prefix, int number, const bootsim::Board& board)
        : _name("COM" + std::to_string(number)),
          _link(prefix / "dosdevices" / ("com" + std::to_string(number))) {
        std::filesystem::remove(_link);
        std::filesystem::create_symlink(board.path(), _link);
    }
    ~WineComPort() {
        std::error_code ignored;
        std::filesystem::remove(_link, ignored);
    }
    WineComPort(const WineComPort&) = delete;
    WineComPort& operator=(const WineComPort&) = delete;
    const std::string& name() const { return _name; }

  private:
    std::string _name;
    std::filesystem::path _link;
};

}  // namespace qn708::testing
