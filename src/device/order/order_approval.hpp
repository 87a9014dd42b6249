#pragma once

// Approved orders (docs/order.md, "Approved orders"): a second engineer's signature over the
// same content its author signed, kept in the order's "approvals", so that a line may release
// only an order two engineers stand behind. Approvals are not part of what anyone signs:
// adding one leaves the author's signature, and every station's check of it, as they were.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/order/order_signature.hpp"

namespace qn708 {

// Why the engineer whose key is named `approver` (its key_id()) may not approve `order`: it
// is not signed, its signature does not verify with one of `author_keys`, `approver` signed
// it, or has approved it already. Nothing when it may. Throws SignatureError only when the
// build cannot verify.
std::optional<std::string> approving_problem(const ProductionOrder& order,
                                             const TrustedOrderKeys& author_keys,
                                             const std::string& approver);

// An order file's `text` with `approval` added at the end of its "approvals": the rest as it
// was, byte for byte where the file is as write_order() wrote it (its line ends, LF or CR LF,
// are kept; fields this version does not read too). Throws OrderError.
std::string text_with_approval(const std::string& text, const OrderSignature& approval);

// Approves the order in `file` with the PEM Ed25519 private key `private_pem`, after
// approving_problem(), and writes the file again atomically. Returns the order as approved.
// Throws OrderError ("order <number> (<file>): <why>", or naming the file when it cannot be
// read or written).
ProductionOrder approve_order_file(const std::filesystem::path& file,
                                   const TrustedOrderKeys& author_keys,
                                   std::string_view private_pem);

// The approvals of `order` that verify with one of `approval_keys`, from a key other than
// the one that signed it.
std::vector<OrderSignature> valid_approvals(const ProductionOrder& order,
                                            const TrustedOrderKeys& approval_keys);

// Why `order` lacks an approval `approval_keys` require: none at all, only by the key that
// signed it, none by one of the keys, or one by them that does not verify (the order changed
// since it was approved). Nothing when `approval_keys` is empty or valid_approvals() holds one.
std::optional<std::string> approval_problem(const ProductionOrder& order,
                                            const TrustedOrderKeys& approval_keys);

}  // namespace qn708
