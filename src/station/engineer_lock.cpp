/*
 * Decides whether a password opens the engineer's lock and changes the stored hash. Both ways of
 * writing a hash, upgrade() after a good entry and set_password(), put it in the shared settings
 * first and then save them; if the save fails, the earlier state is put back in memory. Hashing
 * that throws leaves the settings untouched, since the new hash is made before the setter runs.
 */
#include "station/engineer_lock.hpp"

#include <exception>

#include "device/record/process_log.hpp"

namespace qn708 {

std::size_t password_length(std::string_view utf8) {
    std::size_t characters = 0;
    // "工" is e5 b7 a5: e5 & c0 is c0 and counts, b7 and a5 give 80 and do not, so its three bytes
    // are one character.
    for (const char c : utf8) {
        // Every byte but a continuation byte (10xxxxxx) starts a character.
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80)
            ++characters;
    }
    return characters;
}

const char* reason_of(PasswordChange change) {
    switch (change) {
        case PasswordChange::Set:
            return "";
        case PasswordChange::WrongPassword:
            return "wrong current password";
        case PasswordChange::TooShort:
            return "the new one is too short";
        case PasswordChange::OrderOpen:
            return "a first password cannot be set while an order is open";
        case PasswordChange::NotSaved:
            break;
    }
    return "not saved";
}

bool EngineerLock::admits(std::string_view password) {
    const auto stored = _settings.engineer_password_hash();
    if (!stored || !verify_password(password, *stored, _strength.fewest_accepted))
        return false;
    // A new hash needs the plain password, which is at hand now; whether the renewal works does
    // not change the answer.
    if (needs_rehash(*stored, _strength))
        upgrade(password);
    return true;
}

void EngineerLock::upgrade(std::string_view password) {
    // Called once admits() has found a hash, so `old` holds a value to fall back to.
    const auto old = _settings.engineer_password_hash();
    try {
        _settings.set_engineer_password_hash(hash_password(password, _strength.iterations));
    } catch (const std::exception& e) {
        root_logger()->error("the engineer's password keeps its older hash: {}", e.what());
        return;
    }
    if (_settings.save()) {
        root_logger()->info("the engineer's password is stored with {} iterations now",
                            _strength.iterations);
        return;
    }
    // Not written: the file and the settings in memory keep saying the same.
    _settings.set_engineer_password_hash(*old);
    root_logger()->error("the engineer's password keeps its older hash: config.json not written");
}

PasswordChange EngineerLock::set_password(std::string_view current, std::string_view next,
                                          bool order_open) {
    const auto stored = _settings.engineer_password_hash();
    if (!stored && order_open)
        return PasswordChange::OrderOpen;
    if (stored && !verify_password(current, *stored, _strength.fewest_accepted))
        return PasswordChange::WrongPassword;
    if (password_length(next) < kEngineerPasswordMinLength)
        return PasswordChange::TooShort;
    try {
        _settings.set_engineer_password_hash(hash_password(next, _strength.iterations));
    } catch (const std::exception& e) {
        root_logger()->error("the engineer's password was not set: {}", e.what());
        return PasswordChange::NotSaved;
    }
    if (_settings.save()) {
        // Told only after the save; true when a hash was stored before. upgrade() does not call
        // it, as the password itself stays the same.
        if (_password_listener)
            _password_listener(stored.has_value());
        return PasswordChange::Set;
    }
    if (stored)
        _settings.set_engineer_password_hash(*stored);
    else
        _settings.clear_engineer_password_hash();
    return PasswordChange::NotSaved;
}

}  // namespace qn708
