// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#include <fmt/format.h>
#include <array>
#include <stdexcept>

#include "device/platform/sha256.hpp"

namespace qn708 {

namespace {
bool ok(NTSTATUS status) {
    return status >= 0;
}
}  // namespace

// Holds both handles and releases the hash before the provider it was made from. They start null,
// so if the constructor throws halfway, only what was opened is released.
struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash)
            BCryptDestroyHash(hash);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
    // The hash is created only if the provider opened. With no buffer given for the hash object,
    // CNG allocates it and BCryptDestroyHash frees it.
    if (!ok(BCryptOpenAlgorithmProvider(&_state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !ok(BCryptCreateHash(_state->algorithm, &_state->hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("SHA-256 unavailable");
    }
}

// Defined here because destroying the unique_ptr needs the complete State.
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // BCryptHashData takes at most 4 GiB a call.
    constexpr std::size_t kMaxPiece = 1u << 30;
    // Feeds at most 1 GiB a round: 2.5 GiB takes three calls. Empty input makes none and leaves
    // the digest unchanged.
    while (!bytes.empty()) {
        const auto piece = bytes.first(std::min(bytes.size(), kMaxPiece));
        if (!ok(BCryptHashData(_state->hash, const_cast<PUCHAR>(piece.data()),
                               static_cast<ULONG>(piece.size()), 0)))
            throw std::runtime_error("SHA-256 failed");
        bytes = bytes.subspan(piece.size());
    }
}

std::string Sha256::hex_digest() {
    std::array<unsigned char, 32> digest{};
    // The buffer must have exactly the digest's length, 32 bytes for SHA-256; the hash handle
    // takes no further data afterwards.
    if (!ok(BCryptFinishHash(_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        throw std::runtime_error("SHA-256 failed");
    std::string hex;
    for (unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

}  // namespace qn708
