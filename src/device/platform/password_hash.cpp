/*
 * Makes and checks the stored text of a password, and holds the base64 code that text needs.
 * hash_password joins scheme, iterations, salt and hash with '$'; verify_password splits them
 * again, derives a hash with the stored salt and iterations, and compares. Key derivation and
 * random bytes come from pbkdf2_sha256 and secure_random_bytes, which are only called here.
 */
#include "device/platform/password_hash.hpp"

#include <charconv>
#include <stdexcept>

namespace qn708 {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// A character's position is its 6-bit value, for encoding and decoding alike. '$' is not among
// them, so a salt or hash cannot be cut by the separator.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    const auto at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Both equally long; every byte is looked at whatever the earlier ones were.
bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size())
        return false;
    // Volatile keeps the compiler from ending the loop early once a difference is known.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = static_cast<std::uint8_t>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

// Empty parts are kept, so "a$$b" gives three and an empty text gives one. The parts are views
// into text and live no longer than it does.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<unsigned> iterations_of(std::string_view text) {
    // Plain decimal digits only: no sign, no leading zero, no spaces.
    if (text.empty() || text.size() > 9 || text.front() == '0')
        return std::nullopt;
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned. The check on end refuses
    // trailing characters, as in "600x".
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

// Each 3 bytes become 4 characters. The two bytes 4d 61 form the group 4d6100 and give "TWE=",
// with '=' standing for the missing third byte.
std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const unsigned group =
            (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding counts only in the last group. A '=' anywhere else reaches sextet, which returns
        // -1, and the text is refused.
        const std::size_t padding = !last ? 0 : text[i + 3] != '=' ? 0 : text[i + 2] != '=' ? 1 : 2;
        unsigned group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int value = k < 4 - padding ? sextet(text[i + k]) : 0;
            if (value < 0)
                return std::nullopt;
            group = (group << 6) | static_cast<unsigned>(value);
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2)
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        // "TWE=" decodes to 4d 61, but "TWF=" gives the group 4d6140, whose leftover bits are not
        // zero, and is refused.
        if (padding < 1)
            bytes.push_back(static_cast<std::uint8_t>(group));
        // Bits below the last byte must be zero, so each byte string has one text.
        if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0))
            return std::nullopt;
    }
    return bytes;
}

std::string hash_password(std::string_view password, unsigned iterations) {
    if (iterations == 0 || iterations > kMaxPasswordIterations)
        throw std::invalid_argument("password hash iterations out of range");
    const auto salt = secure_random_bytes(kSaltBytes);
    const auto hash = pbkdf2_sha256(password, salt, iterations, kHashBytes);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + base64_encode(salt) +
           "$" + base64_encode(hash);
}

// Looks at the scheme and the number of parts but does not decode salt or hash, so a result does
// not mean that verify_password would accept the text.
std::optional<unsigned> stored_iterations(std::string_view stored) {
    const auto parts = split(stored, '$');
    if (parts.size() != 4 || parts[0] != kScheme)
        return std::nullopt;
    return iterations_of(parts[1]);
}

// A text whose iterations cannot be read counts as weak. With a strength of 600000, a stored
// 200000 gives true and a stored 600000 false.
bool needs_rehash(std::string_view stored, const PasswordStrength& strength) {
    const auto iterations = stored_iterations(stored);
    return !iterations || *iterations < strength.iterations;
}

bool verify_password(std::string_view password, std::string_view stored, unsigned fewest_accepted) {
    const auto parts = split(stored, '$');
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    const auto iterations = iterations_of(parts[1]);
    const auto salt = base64_decode(parts[2]);
    const auto expected = base64_decode(parts[3]);
    // Everything is checked before the costly derivation, so the iteration limit bounds its time.
    // The tests for a missing value come before each dereference.
    if (!iterations || *iterations < fewest_accepted || *iterations > kMaxPasswordIterations ||
        !salt || salt->size() < kSaltBytes || !expected || expected->size() != kHashBytes)
        return false;
    try {
        return same_bytes(pbkdf2_sha256(password, *salt, *iterations, kHashBytes), *expected);
    } catch (const std::exception&) {
        // The system could not derive the key: nobody is let in.
        return false;
    }
}

}  // namespace qn708
