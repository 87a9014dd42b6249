#include "device/platform/ed25519.hpp"

// A build without OpenSSL: signed orders cannot be made or checked, and a program given keys
// refuses rather than run unchecked.

namespace qn708 {

namespace {

[[noreturn]] void unavailable() {
    throw SignatureError("Ed25519 signatures are not supported on this build (no OpenSSL)");
}

}  // namespace

Ed25519PublicKey parse_ed25519_public_key(std::string_view) {
    unavailable();
}

Ed25519Signature ed25519_sign(std::string_view, std::span<const std::uint8_t>) {
    unavailable();
}

bool ed25519_verifies(const Ed25519PublicKey&, std::span<const std::uint8_t>,
                      std::span<const std::uint8_t>) {
    unavailable();
}

}  // namespace qn708
