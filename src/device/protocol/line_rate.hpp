#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qn708 {

// One of the five line rates the boot loader takes for the transfer. Made only from the list,
// so a LineRate in hand is always one the board accepts: the rate box, the command line and
// the settings file parse their input once, where it enters.
class LineRate {
  public:
    // 2,000,000 bit/s, the station's default.
    constexpr LineRate() : LineRate(4) {}

    // The rates in the order of the station's rate box; the settings file stores the index.
    static constexpr std::size_t kCount = 5;
    static std::array<LineRate, kCount> all();
    // The rate written as its decimal number ("921600"); nothing for any other text.
    static std::optional<LineRate> parse(std::string_view text);
    // The rate at `index` in the rate box; nothing outside the list.
    static std::optional<LineRate> at_index(std::size_t index);

    unsigned bits_per_second() const { return kBits[_index]; }
    std::size_t index() const { return _index; }
    // "115200", "460800", "921600", "1000000", "2000000".
    std::string text() const { return std::to_string(bits_per_second()); }
    // The SetBaudRate command frame that switches the boot loader to this rate.
    std::vector<std::uint8_t> set_baud_rate_frame() const;

    friend bool operator==(LineRate, LineRate) = default;
    friend std::ostream& operator<<(std::ostream& out, LineRate rate) { return out << rate.text(); }

  private:
    static constexpr std::array<unsigned, kCount> kBits = {115200, 460800, 921600, 1000000,
                                                           2000000};
    explicit constexpr LineRate(std::size_t index) : _index(index) {}
    std::size_t _index;
};

}  // namespace qn708
