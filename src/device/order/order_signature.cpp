/*
 * Signs orders and checks their signatures, both over one text rebuilt from the order's fields
 * rather than over the file's bytes. A signature carries the id of its key; checking finds that
 * key among the trusted ones and verifies the rebuilt text with it. read_trusted_order() joins
 * reading and checking, and turns every problem with the signature into an OrderError.
 */
#include "device/order/order_signature.hpp"

#include <fstream>
#include <sstream>

#include "device/platform/password_hash.hpp"
#include "device/platform/utf8_path.hpp"

namespace qn708 {

namespace {

// A view, not a copy: `text` must outlive it. The calls below pass a temporary, which lives until
// the full expression, signing or verifying included, has ended.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The signature as the file holds it, checked for form (the key's id, 64 bytes of base64).
std::optional<std::vector<std::uint8_t>> signature_bytes(const OrderSignature& signature) {
    auto bytes = base64_decode(signature.value);
    if (!bytes || bytes->size() != 64)
        return std::nullopt;
    return bytes;
}

}  // namespace

// Both signature and approvals are taken out, so adding either later leaves this text, and the
// signatures made over it, unchanged.
std::string signed_order_content(const ProductionOrder& order) {
    ProductionOrder unsigned_order = order;
    unsigned_order.signature.reset();
    unsigned_order.approvals.clear();
    return canonical_order_text(unsigned_order);
}

OrderSignature order_signature_by(const ProductionOrder& order, std::string_view private_pem) {
    const Ed25519Signature signature =
        ed25519_sign(private_pem, bytes_of(signed_order_content(order)));
    return OrderSignature{"ed25519", key_id(signature.signer), base64_encode(signature.value)};
}

bool order_signature_verifies(const ProductionOrder& order, const OrderSignature& signature,
                              const Ed25519PublicKey& key) {
    // A value of the wrong form makes the result false; it does not throw.
    const auto bytes = signature_bytes(signature);
    // The id must match as well: a signature that names another key is refused before any
    // verifying.
    return bytes && key_id(key) == signature.key &&
           ed25519_verifies(key, bytes_of(signed_order_content(order)), *bytes);
}

// The result points into `keys`, so it is valid only while that vector lives and is not changed.
const Ed25519PublicKey* key_named(const TrustedOrderKeys& keys, const std::string& id) {
    for (const auto& key : keys) {
        if (key_id(key) == id)
            return &key;
    }
    return nullptr;
}

ProductionOrder signed_order(ProductionOrder order, std::string_view private_pem) {
    order.signature = order_signature_by(order, private_pem);
    return order;
}

Ed25519PublicKey read_order_key(const std::filesystem::path& file) {
    const std::string name = utf8_text(file);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    if (!in || in.bad())
        throw OrderError("order key " + name + " cannot be read");
    // Rethrown as OrderError, so callers handle one type for a missing file and for a bad key.
    try {
        return parse_ed25519_public_key(text.str());
    } catch (const SignatureError& e) {
        throw OrderError("order key " + name + ": " + e.what());
    }
}

std::optional<std::string> signature_problem(const ProductionOrder& order,
                                             const TrustedOrderKeys& keys) {
    // No keys means no check: unsigned orders pass too.
    if (keys.empty())
        return std::nullopt;
    if (!order.signature)
        return std::string("it is not signed, and only signed orders are run here");
    const OrderSignature& signature = *order.signature;
    const Ed25519PublicKey* signer = key_named(keys, signature.key);
    if (!signer)
        return "it is signed by key " + signature.key + ", which is not a trusted order key";
    if (!order_signature_verifies(order, signature, *signer))
        return "its signature does not verify: the order was changed after it was signed";
    return std::nullopt;
}

ProductionOrder read_trusted_order(const std::filesystem::path& file,
                                   const TrustedOrderKeys& keys) {
    ProductionOrder order = read_order(file);
    std::optional<std::string> problem;
    // A build that cannot verify throws SignatureError; as a problem it refuses the order instead
    // of letting it run unchecked.
    try {
        problem = signature_problem(order, keys);
    } catch (const SignatureError& e) {
        problem = e.what();
    }
    if (problem)
        throw OrderError("order " + order.number + " (" + utf8_text(file) + "): " + *problem);
    return order;
}

}  // namespace qn708
