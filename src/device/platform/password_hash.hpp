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

// Iterations of a new hash; stored texts with fewer are refused.
inline constexpr unsigned kPasswordIterations = 200000;
// Stored texts with more are refused too, so a planted text cannot hold the station up.
inline constexpr unsigned kMaxPasswordIterations = 10000000;

// A new stored text for `password`, with fresh random salt. Throws std::runtime_error when the
// system cannot give random bytes or derive the key.
std::string hash_password(std::string_view password, unsigned iterations = kPasswordIterations);

// Whether `password` is the one `stored` was made from. The comparison takes the same time
// wherever the hashes differ. A stored text that is not in the form above (wrong prefix,
// iterations out of range, bad base64, short salt, a hash not 32 bytes) is refused: false,
// never an exception.
bool verify_password(std::string_view password, std::string_view stored);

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
