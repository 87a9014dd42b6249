/*
 * Names a public key by hashing its 32 raw bytes with Sha256.
 */
#include "device/platform/ed25519.hpp"
#include "device/platform/sha256.hpp"

namespace qn708 {

std::string key_id(const Ed25519PublicKey& key) {
    Sha256 hash;
    hash.update(key.bytes);
    return hash.hex_digest();
}

}  // namespace qn708
