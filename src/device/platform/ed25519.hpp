#pragma once

// Ed25519 signatures (RFC 8032) for what an engineer signs, such as a production order:
// OpenSSL's EVP on every platform that has it (the Windows build links the project's static
// OpenSSL); a build without OpenSSL refuses every key, saying so.

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qn708 {

// A key that cannot be used (not PEM, not Ed25519) or a build that cannot sign or verify;
// what() says which.
class SignatureError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Ed25519PublicKey {
    std::array<std::uint8_t, 32> bytes{};
    friend bool operator==(const Ed25519PublicKey&, const Ed25519PublicKey&) = default;
};

// The key's name in a signed file and in messages: the SHA-256 of its 32 bytes, lower-case hex.
std::string key_id(const Ed25519PublicKey& key);

// A PEM public key ("-----BEGIN PUBLIC KEY-----", as `openssl pkey -pubout` writes it).
// Throws SignatureError for any other text or key type.
Ed25519PublicKey parse_ed25519_public_key(std::string_view pem);

struct Ed25519Signature {
    Ed25519PublicKey signer;
    std::vector<std::uint8_t> value;  // 64 bytes
};

// `message` signed with the PEM private key `private_pem` (PKCS#8, no pass phrase, as
// `openssl genpkey -algorithm ed25519` writes it). Throws SignatureError.
Ed25519Signature ed25519_sign(std::string_view private_pem, std::span<const std::uint8_t> message);

// Whether `signature` is `key`'s over `message`. Throws SignatureError only when the build
// cannot verify at all.
bool ed25519_verifies(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> signature);

}  // namespace qn708
