/*
 * Implements Ed25519 key parsing, signing and verifying on OpenSSL's EVP interface. PEM text
 * passes through read_pem and require_ed25519 before its key is used, whereas verifying builds its
 * key from the 32 raw bytes. OpenSSL objects are held in unique_ptr with their own free functions,
 * so a throw midway releases them.
 */
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <climits>
#include <memory>

#include "device/platform/ed25519.hpp"

namespace qn708 {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The PEM text's key, read by `read` (PEM_read_bio_PUBKEY or PEM_read_bio_PrivateKey); null
// when the text holds none.
template <typename Reader>
Key read_pem(std::string_view pem, Reader read) {
    // BIO_new_mem_buf takes its length as an int, so a longer text could not be passed on
    // correctly.
    if (pem.size() > INT_MAX)
        return {nullptr, EVP_PKEY_free};
    // The BIO reads the caller's memory in place, so pem has to stay alive until read returns.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio)
        return {nullptr, EVP_PKEY_free};
    return {read(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free};
}

// Works for a private key as well, which is how ed25519_sign learns the signer. Length goes in as
// the buffer's size and comes back as the count written.
Ed25519PublicKey public_half(EVP_PKEY* key) {
    Ed25519PublicKey result;
    std::size_t length = result.bytes.size();
    if (EVP_PKEY_get_raw_public_key(key, result.bytes.data(), &length) != 1 ||
        length != result.bytes.size())
        throw SignatureError("the key's public half cannot be read");
    return result;
}

// The null test comes first because read_pem reports unreadable text as a null key, and the type
// test needs a real one.
void require_ed25519(const Key& key, const char* what) {
    if (!key)
        throw SignatureError(std::string("not a PEM ") + what);
    if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        throw SignatureError(std::string("the ") + what + " is not an Ed25519 key");
}

}  // namespace

Ed25519PublicKey parse_ed25519_public_key(std::string_view pem) {
    const Key key = read_pem(pem, PEM_read_bio_PUBKEY);
    require_ed25519(key, "public key");
    return public_half(key.get());
}

Ed25519Signature ed25519_sign(std::string_view private_pem, std::span<const std::uint8_t> message) {
    const Key key = read_pem(private_pem, PEM_read_bio_PrivateKey);
    require_ed25519(key, "private key");
    Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The signer is taken from the signing key itself, so the two cannot disagree. The value is
    // sized to 64 bytes up front because EVP_DigestSign writes into it.
    Ed25519Signature signature{public_half(key.get()), std::vector<std::uint8_t>(64)};
    std::size_t length = signature.value.size();
    // Ed25519 signs the message itself, in one pass: no digest is named.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.value.data(), &length, message.data(),
                       message.size()) != 1 ||
        length != signature.value.size())
        throw SignatureError("Ed25519 signing failed");
    return signature;
}

bool ed25519_verifies(const Ed25519PublicKey& public_key, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> signature) {
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.bytes.data(),
                                              public_key.bytes.size()),
                  EVP_PKEY_free);
    Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Failing to set up is thrown, not returned as false, so that it is not mistaken for a bad
    // signature.
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw SignatureError("Ed25519 verification unavailable");
    // Only 1 means a match; 0 and negative results, such as for a signature of the wrong length,
    // all become false.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

}  // namespace qn708
