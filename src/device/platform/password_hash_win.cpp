// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#include <climits>
#include <stdexcept>

#include "device/platform/password_hash.hpp"

namespace qn708 {

namespace {

// NTSTATUS marks warnings and errors with the top bit, so success and informational codes are the
// non-negative ones.
bool ok(NTSTATUS status) {
    return status >= 0;
}

// Owns the CNG provider for one derivation and closes it on every way out, exceptions included. If
// opening fails, the constructor throws and the destructor does not run, so no null handle is
// closed. Copying is barred because two owners would close the same handle.
class HmacSha256 {
  public:
    HmacSha256() {
        // The HMAC flag is required: BCryptDeriveKeyPBKDF2 uses the provider as its keyed
        // pseudorandom function.
        if (!ok(BCryptOpenAlgorithmProvider(&_algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                            BCRYPT_ALG_HANDLE_HMAC_FLAG)))
            throw std::runtime_error("HMAC-SHA256 unavailable");
    }
    ~HmacSha256() { BCryptCloseAlgorithmProvider(_algorithm, 0); }
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    BCRYPT_ALG_HANDLE get() const { return _algorithm; }

  private:
    BCRYPT_ALG_HANDLE _algorithm = nullptr;
};

}  // namespace

std::vector<std::uint8_t> pbkdf2_sha256(std::string_view password,
                                        std::span<const std::uint8_t> salt, unsigned iterations,
                                        std::size_t length) {
    // CNG lengths are 32-bit ULONGs, so larger sizes are refused before the casts below could cut
    // them. The iteration count is widened by the call and needs no upper limit here.
    if (password.size() > ULONG_MAX || salt.size() > ULONG_MAX || length > ULONG_MAX ||
        iterations == 0)
        throw std::invalid_argument("PBKDF2 input out of range");
    const HmacSha256 hmac;
    std::vector<std::uint8_t> key(length);
    // CNG takes non-const buffers it does not write to.
    auto* secret = reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
    auto* salt_bytes = const_cast<PUCHAR>(salt.data());
    if (!ok(BCryptDeriveKeyPBKDF2(hmac.get(), secret, static_cast<ULONG>(password.size()),
                                  salt_bytes, static_cast<ULONG>(salt.size()), iterations,
                                  key.data(), static_cast<ULONG>(length), 0)))
        throw std::runtime_error("PBKDF2-HMAC-SHA256 failed");
    return key;
}

std::vector<std::uint8_t> secure_random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // With the system-preferred generator flag the algorithm handle has to be null, so no provider
    // is opened.
    if (count > ULONG_MAX || !ok(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw std::runtime_error("no random bytes from the system");
    return bytes;
}

}  // namespace qn708
