/*
 * Computes SHA-256 with an OpenSSL digest context held in State. The constructor starts the
 * digest, update() feeds it any number of times, and hex_digest() finishes it, after which the
 * object takes no more input. A failing OpenSSL call becomes a std::runtime_error.
 */
#include <fmt/format.h>
#include <openssl/evp.h>
#include <array>
#include <stdexcept>

#include "device/platform/sha256.hpp"

namespace qn708 {

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
    // The context is null when its allocation failed, so that is tested before it is used.
    if (!_state->ctx || EVP_DigestInit_ex(_state->ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(_state->ctx.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::hex_digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
    unsigned length = 0;
    if (EVP_DigestFinal_ex(_state->ctx.get(), hash.data(), &length) != 1)
        throw std::runtime_error("SHA-256 failed");
    std::string hex;
    // The length reported is 32 for SHA-256, which gives 64 hex digits.
    for (unsigned i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", hash[i]);
    return hex;
}

}  // namespace qn708
