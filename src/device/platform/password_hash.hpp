#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qn708 {

// The engineer's password, kept only as a salted PBKDF2-HMAC-SHA256 hash in the text form
//   pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>
// (standard base64 with padding; 16 random bytes of salt, a 32-byte hash). OpenSSL on POSIX
// systems, the system's CNG on Windows.
//
// The station stores hash_password()'s text where it keeps its settings and unlocks the
// engineer's controls when verify_password() says yes; the password itself is never stored.

// Iterations of a new hash.
inline constexpr unsigned kPasswordIterations = 600000;
// Stored texts with fewer are refused; earlier versions stored 200,000, which still opens and
// is replaced by a new hash once its password is entered.
inline constexpr unsigned kFewestPasswordIterations = 200000;
// Stored texts with more are refused too, so a planted text cannot hold the station up.
inline constexpr unsigned kMaxPasswordIterations = 10000000;

// How strong the hashes are: those made now, and the weakest stored one still accepted. The
// product keeps the defaults; only tests make them weaker, to stay fast.
struct PasswordStrength {
    unsigned iterations = kPasswordIterations;
    unsigned fewest_accepted = kFewestPasswordIterations;
};

// A new stored text for `password`, with fresh random salt. Throws std::invalid_argument for
// iterations 0 or above kMaxPasswordIterations, std::runtime_error when the system cannot give
// random bytes or derive the key.
std::string hash_password(std::string_view password, unsigned iterations = kPasswordIterations);

// Whether `password` is the one `stored` was made from. The comparison takes the same time
// wherever the hashes differ. A stored text that is not in the form above (wrong prefix,
// iterations below `fewest_accepted` or above kMaxPasswordIterations, bad base64, short salt, a
// hash not 32 bytes) is refused: false, never an exception.
bool verify_password(std::string_view password, std::string_view stored,
                     unsigned fewest_accepted = kFewestPasswordIterations);

// The iterations a stored text names, when that part is plain decimal digits; nothing otherwise.
std::optional<unsigned> stored_iterations(std::string_view stored);

// Whether `stored` was made weaker than a new hash would be, so that it is replaced once its
// password has been entered.
bool needs_rehash(std::string_view stored, const PasswordStrength& strength);

// PBKDF2-HMAC-SHA256 of `password` and `salt` (RFC 8018), `length` bytes. Throws
// std::runtime_error when the system's implementation fails.
std::vector<std::uint8_t> pbkdf2_sha256(std::string_view password,
                                        std::span<const std::uint8_t> salt, unsigned iterations,
                                        std::size_t length);

// `count` bytes from the system's cryptographic random source. Throws std::runtime_error.
std::vector<std::uint8_t> secure_random_bytes(std::size_t count);

// Standard base64 with padding, and back; nothing for any text that is not exactly that.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace qn708
