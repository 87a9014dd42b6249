/*
 * Adds an approval to a signed order file and judges the approvals an order holds.
 * approve_order_file() signs the parsed order with the approver's private key, asks
 * approving_problem() whether that key may approve, and replaces the file with the text that
 * text_with_approval() builds. On the checking side, approval_problem() accepts an order once
 * valid_approvals() finds one approval, and otherwise explains what is wrong. Both sides hold to
 * the rule that the key that signed an order does not count as its approver.
 */
#include "device/order/order_approval.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "device/platform/atomic_file.hpp"
#include "device/platform/utf8_path.hpp"

namespace qn708 {

namespace {

using Json = nlohmann::ordered_json;

std::string file_text(const std::filesystem::path& file) {
    // Binary mode keeps the line ends as they are in the file; text_with_approval() looks at them
    // to write the same kind back.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    if (!in || in.bad())
        throw OrderError("order " + utf8_text(file) + " cannot be read");
    return text.str();
}

// Expects bare "\n" line ends. The JSON writer gives just that, since it escapes line breaks
// inside strings.
std::string with_crlf(const std::string& text) {
    std::string converted;
    for (const char c : text)
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return converted;
}

std::string key_list(const std::vector<OrderSignature>& signatures) {
    std::string keys;
    for (const auto& signature : signatures)
        keys += (keys.empty() ? "" : ", ") + signature.key;
    return keys;
}

}  // namespace

std::optional<std::string> approving_problem(const ProductionOrder& order,
                                             const TrustedOrderKeys& author_keys,
                                             const std::string& approver) {
    // Comes first because the tests below read order.signature->key, which needs a signature to be
    // there.
    if (!order.signature)
        return std::string("it is not signed; only a signed order is approved");
    if (auto problem = signature_problem(order, author_keys))
        return problem;
    if (order.signature->key == approver)
        return "key " + approver + " signed it; an approval is another engineer's";
    // One approval for each key: a second one by the same key would add nothing.
    for (const auto& approval : order.approvals) {
        if (approval.key == approver)
            return "it is approved by key " + approver + " already";
    }
    if (order.approvals.size() >= ProductionOrder::kMaxApprovals)
        return "it holds " + std::to_string(order.approvals.size()) + " approvals already";
    return std::nullopt;
}

std::string text_with_approval(const std::string& text, const OrderSignature& approval) {
    try {
        Json json = Json::parse(text);
        // Creates the key as null when the order has no approvals yet, and the test below turns
        // that into an empty array. If the text is JSON but not an object, this throws and ends in
        // the catch below.
        Json& approvals = json["approvals"];
        if (!approvals.is_array())
            approvals = Json::array();
        approvals.push_back(
            {{"algorithm", approval.algorithm}, {"key", approval.key}, {"value", approval.value}});
        const std::string written = json.dump(4) + "\n";
        // One "\r\n" anywhere in the old text is enough to write the whole file with "\r\n".
        return text.find("\r\n") == std::string::npos ? written : with_crlf(written);
    } catch (const Json::exception& e) {
        throw OrderError(std::string("not JSON: ") + e.what());
    }
}

ProductionOrder approve_order_file(const std::filesystem::path& file,
                                   const TrustedOrderKeys& author_keys,
                                   std::string_view private_pem) {
    const std::string name = utf8_text(file);
    const std::string text = file_text(file);
    ProductionOrder order;
    try {
        order = parse_order(text);
    } catch (const OrderError& e) {
        throw OrderError("order " + name + ": " + e.what());
    }
    // Signing comes before the check because the approver's key name is taken from the signature.
    // Nothing is written until the check has passed.
    const OrderSignature approval = order_signature_by(order, private_pem);
    std::optional<std::string> problem;
    try {
        problem = approving_problem(order, author_keys, approval.key);
    } catch (const SignatureError& e) {
        problem = e.what();
    }
    if (problem)
        throw OrderError("order " + order.number + " (" + name + "): " + *problem);
    const std::string approved_text = text_with_approval(text, approval);
    // Added to the order in memory first, as the text read back is compared with the order
    // including its approval.
    order.approvals.push_back(approval);
    // What is written must read back as the order approved, and nothing else.
    if (parse_order(approved_text) != order)
        throw OrderError("order " + name + " not written: its approval does not read back");
    // The write is the last step that can fail, so a refusal earlier on leaves the file as it was.
    if (const auto failure = write_file_atomically(file, approved_text))
        throw OrderError("order " + name + " not written: " + *failure);
    return order;
}

std::vector<OrderSignature> valid_approvals(const ProductionOrder& order,
                                            const TrustedOrderKeys& approval_keys) {
    std::vector<OrderSignature> valid;
    for (const auto& approval : order.approvals) {
        const Ed25519PublicKey* key = key_named(approval_keys, approval.key);
        const bool by_signer = order.signature && order.signature->key == approval.key;
        // The key is tested for null before it is used: an approval by a key not on the list is
        // left out, and so is one by the signer, even if it verifies.
        if (key && !by_signer && order_signature_verifies(order, approval, *key))
            valid.push_back(approval);
    }
    return valid;
}

std::optional<std::string> approval_problem(const ProductionOrder& order,
                                            const TrustedOrderKeys& approval_keys) {
    // An empty key list means that no approval is asked for, so every order passes.
    if (approval_keys.empty() || !valid_approvals(order, approval_keys).empty())
        return std::nullopt;
    if (order.approvals.empty())
        return std::string("it is not approved, and a second engineer's approval is required");
    std::vector<OrderSignature> by_others;
    // No approval was valid if this point is reached. One by a listed key other than the signer's
    // must therefore have failed to verify, which is reported at once. With signer A and B the
    // only approval key, an approval by A alone gives the signer message below, and one by C gives
    // the last message.
    for (const auto& approval : order.approvals) {
        if (order.signature && approval.key == order.signature->key)
            continue;
        if (key_named(approval_keys, approval.key))
            return "its approval by key " + approval.key +
                   " does not verify: the order was changed after it was approved";
        by_others.push_back(approval);
    }
    if (by_others.empty())
        return std::string(
            "it is approved only by the key that signed it; another engineer "
            "must approve it");
    return "it is approved only by key " + key_list(by_others) + ", not an approval key";
}

}  // namespace qn708
