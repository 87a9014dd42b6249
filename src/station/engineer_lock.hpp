#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "device/platform/password_hash.hpp"
#include "station/station_settings.hpp"

namespace qn708 {

// The shortest engineer's password taken, in characters (Unicode code points, so "工程师-2026"
// is 8).
inline constexpr std::size_t kEngineerPasswordMinLength = 8;

// Characters of a UTF-8 text.
std::size_t password_length(std::string_view utf8);

// Why a new engineer's password was not set.
enum class PasswordChange {
    Set,
    WrongPassword,  // the current one was not given
    TooShort,       // fewer than kEngineerPasswordMinLength characters
    OrderOpen,      // a first password while an order is open would let the operator unlock it
    NotSaved,       // config.json could not be written, or no hash could be made
};

// Why, in the process log's words; empty for Set.
const char* reason_of(PasswordChange change);

// The engineer's lock of operator mode, without widgets: whether a password opens it, and the
// rules for setting one. The password is kept only as its hash in the station's settings; a
// hash made weaker than new ones is replaced once its password is entered.
class EngineerLock {
  public:
    EngineerLock(StationSettings& settings, PasswordStrength strength)
        : _settings(settings), _strength(strength) {}

    bool password_set() const { return _settings.engineer_password_hash().has_value(); }
    // Whether `password` is the engineer's; false when none is set.
    bool admits(std::string_view password);
    // Sets `next` as the password; `current` must be the one set, if any. A first password is
    // refused while an order is open.
    PasswordChange set_password(std::string_view current, std::string_view next, bool order_open);
    // Told each time a password is set (`changed`: it replaced one), after it is saved.
    void set_password_listener(std::function<void(bool changed)> listener) {
        _password_listener = std::move(listener);
    }

  private:
    // Replaces the stored hash by one at today's strength; a failure leaves the old one.
    void upgrade(std::string_view password);

    StationSettings& _settings;
    PasswordStrength _strength;
    std::function<void(bool changed)> _password_listener;
};

}  // namespace qn708
