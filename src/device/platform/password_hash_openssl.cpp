/*
 * Implements key derivation and random bytes with OpenSSL, whose calls take int lengths and return
 * 1 on success; anything else becomes an exception.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <climits>
#include <stdexcept>

#include "device/platform/password_hash.hpp"

namespace qn708 {

std::vector<std::uint8_t> pbkdf2_sha256(std::string_view password,
                                        std::span<const std::uint8_t> salt, unsigned iterations,
                                        std::size_t length) {
    // Keeps the casts below from turning negative: a password length of 4294967295 would become
    // -1, which OpenSSL takes as a request to measure the text with strlen().
    if (password.size() > INT_MAX || salt.size() > INT_MAX || length > INT_MAX ||
        iterations > INT_MAX || iterations == 0)
        throw std::invalid_argument("PBKDF2 input out of range");
    std::vector<std::uint8_t> key(length);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(length), key.data()) != 1)
        throw std::runtime_error("PBKDF2-HMAC-SHA256 failed");
    return key;
}

std::vector<std::uint8_t> secure_random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // The limit is tested first, so RAND_bytes() never gets a truncated count.
    if (count > INT_MAX || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes from the system");
    return bytes;
}

}  // namespace qn708
