#pragma once

// Signed production orders (docs/order.md, "Signed orders"): an engineer's Ed25519 signature
// over the order's signed content, which pins its image by SHA-256, so that a station given
// the engineers' public keys runs only orders one of them made, unchanged.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device/order/production_order.hpp"
#include "device/platform/ed25519.hpp"

namespace qn708 {

// What the order is signed over, by its author and by each approval: its text as
// write_order() gives it without "signature" and "approvals",
// with LF line ends on every platform (UTF-8, the fields in the file's order, 4-space indent,
// one final LF). Made from the order as read, so it covers every field the order is run by.
std::string signed_order_content(const ProductionOrder& order);

// `order` with its signature made with the PEM Ed25519 private key `private_pem`. Throws
// SignatureError.
ProductionOrder signed_order(ProductionOrder order, std::string_view private_pem);

// The order's signed content signed with the PEM Ed25519 private key `private_pem`, as its
// "signature" or one of its "approvals" holds it. Throws SignatureError.
OrderSignature order_signature_by(const ProductionOrder& order, std::string_view private_pem);

// Whether `signature` is `key`'s over the order's signed content, as it is now. Throws
// SignatureError only when the build cannot verify at all.
bool order_signature_verifies(const ProductionOrder& order, const OrderSignature& signature,
                              const Ed25519PublicKey& key);

// The public keys of the engineers whose orders are run; empty: orders are not checked.
using TrustedOrderKeys = std::vector<Ed25519PublicKey>;

// The key of `keys` whose key_id() is `id`; null when none is.
const Ed25519PublicKey* key_named(const TrustedOrderKeys& keys, const std::string& id);

// The PEM public key in `file`. Throws OrderError naming the file and why.
Ed25519PublicKey read_order_key(const std::filesystem::path& file);

// Why `order` may not run with `keys`: it is not signed, signed by none of them, or its
// signature does not verify (changed since it was signed); nothing when `keys` is empty or
// one of them signed it as it is.
std::optional<std::string> signature_problem(const ProductionOrder& order,
                                             const TrustedOrderKeys& keys);

// The order at `file` (read_order()), refused with OrderError ("order <number> (<file>):
// <why>") when it may not run with `keys`.
ProductionOrder read_trusted_order(const std::filesystem::path& file, const TrustedOrderKeys& keys);

}  // namespace qn708
