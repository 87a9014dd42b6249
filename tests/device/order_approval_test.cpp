// Approved orders: a second engineer's signature added to a signed order file leaves the
// author's signature and the file's other bytes as they were, and counts for a line only from
// another engineer, over the order as it is. Runs on Linux and, cross-built, under Wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/order/order_approval.hpp"
#include "order_keys.hpp"
#include "test_support.hpp"

namespace qn708 {
namespace {

using ::testing::HasSubstr;

// An unsigned order; the tests sign copies of it. Its image is never opened here, so the pin needs
// only the right form: 64 hex digits and a size.
ProductionOrder sample_order() {
    ProductionOrder order;
    order.number = "WO-7";
    order.product = "QN708 主板";
    order.settings.image = "fw.bin";
    order.pin = {std::string(64, 'a'), 4096};
    order.settings.rate = *LineRate::parse("921600");
    order.count = 20;
    return order;
}

Ed25519PublicKey key(const char* pem) {
    return parse_ed25519_public_key(pem);
}

// Expects text with bare LF: "a\nb" becomes "a\r\nb", while a CR LF already there would gain a
// second CR.
std::string with_crlf(const std::string& text) {
    std::string converted;
    for (const char c : text)
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return converted;
}

TEST(ApprovedOrder, AnApprovalChangesOnlyItsOwnLinesAndTheAuthorsSignatureStillVerifies) {
    testing::TempWorkDir dir;
    const ProductionOrder order = signed_order(sample_order(), testing::kEngineerKey);
    const TrustedOrderKeys authors = {key(testing::kEngineerPublicKey)};
    // Each round writes the file afresh from the signed order, so the approval of the LF round is
    // gone before the CR LF round starts.
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        const std::string lf_text = canonical_order_text(order);
        testing::write_file("wo.qn708order", crlf ? with_crlf(lf_text) : lf_text);
        const ProductionOrder approved =
            approve_order_file("wo.qn708order", authors, testing::kOtherEngineerKey);
        ASSERT_EQ(approved.approvals.size(), 1u);
        EXPECT_EQ(approved.approvals[0].key, key_id(key(testing::kOtherEngineerPublicKey)));
        const std::string expected = canonical_order_text(approved);
        // The approved file keeps the line ends it came with: the canonical text is converted only
        // when the file had CR LF.
        EXPECT_EQ(testing::read_file("wo.qn708order"), crlf ? with_crlf(expected) : expected);
        // The comparison stops three bytes short of the end of the old text, because the approvals
        // are put in before its closing lines.
        EXPECT_EQ(expected.substr(0, lf_text.size() - 3), lf_text.substr(0, lf_text.size() - 3))
            << "everything up to the signature's end is as it was";
        // A station given the author's key checks the order as before.
        EXPECT_EQ(read_trusted_order("wo.qn708order", authors), approved);
        // Approvals are outside the content the author signed. If they were part of it, adding one
        // would break the author's signature.
        EXPECT_EQ(signed_order_content(approved), signed_order_content(order));
        EXPECT_EQ(valid_approvals(approved, {key(testing::kOtherEngineerPublicKey)}),
                  approved.approvals);
    }
    // A second approval goes after the first.
    const ProductionOrder twice =
        approve_order_file("wo.qn708order", authors, testing::kThirdEngineerKey);
    // The file approved here is the one the CR LF round left, which already holds one approval.
    // The size is asserted because the next line reads index 1.
    ASSERT_EQ(twice.approvals.size(), 2u);
    EXPECT_EQ(twice.approvals[1].key, key_id(key(testing::kThirdEngineerPublicKey)));
    // What the call returned is also what the file now holds.
    EXPECT_EQ(read_order("wo.qn708order"), twice);
}

TEST(ApprovedOrder, ApprovingIsRefusedNamingTheOrderAndTheFileIsLeftAsItWas) {
    testing::TempWorkDir dir;
    const TrustedOrderKeys authors = {key(testing::kEngineerPublicKey)};
    const ProductionOrder order = signed_order(sample_order(), testing::kEngineerKey);
    write_order("unsigned.qn708order", sample_order());
    write_order("signed.qn708order", order);
    write_order("stranger.qn708order", signed_order(sample_order(), testing::kThirdEngineerKey));
    // The signature is kept while the count goes from 20 to 21, so it no longer matches the
    // content.
    ProductionOrder changed = order;
    changed.count = 21;
    write_order("changed.qn708order", changed);
    ProductionOrder approved = order;
    // Signed and added by hand, so that the file already holds this engineer's approval before
    // approve_order_file() sees it.
    approved.approvals.push_back(order_signature_by(order, testing::kOtherEngineerKey));
    write_order("approved.qn708order", approved);
    const std::string other = key_id(key(testing::kOtherEngineerPublicKey));
    // The first three files are refused for the state of their signature, whoever approves. The
    // fourth is a good order offered to the engineer who signed it, and the fifth a good order
    // approved a second time with the same key.
    const struct {
        const char* file;
        const char* approver;
        std::string message;
    } cases[] = {
        {"unsigned.qn708order", testing::kOtherEngineerKey,
         "it is not signed; only a signed order is approved"},
        {"changed.qn708order", testing::kOtherEngineerKey,
         "its signature does not verify: the order was changed after it was signed"},
        {"stranger.qn708order", testing::kOtherEngineerKey, "which is not a trusted order key"},
        {"signed.qn708order", testing::kEngineerKey,
         "key " + key_id(key(testing::kEngineerPublicKey)) +
             " signed it; an approval is another engineer's"},
        {"approved.qn708order", testing::kOtherEngineerKey,
         "it is approved by key " + other + " already"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string before = testing::read_file(c.file);
        try {
            approve_order_file(c.file, authors, c.approver);
            // Reached only when the call returns, which means the approval was accepted.
            ADD_FAILURE() << "approved";
        } catch (const OrderError& e) {
            EXPECT_THAT(e.what(), HasSubstr(std::string("order WO-7 (") + c.file + "): "));
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
        EXPECT_EQ(testing::read_file(c.file), before);
    }
    // The file could be approved by another engineer's private key, as the first test does, so the
    // refusal comes from the key. It is a SignatureError, not the OrderError that the cases above
    // expect.
    EXPECT_THROW(approve_order_file("signed.qn708order", authors, testing::kOtherEngineerPublicKey),
                 SignatureError)
        << "a public key cannot approve";
}

// What a line that requires an approval by one of its keys says of each order.
TEST(ApprovedOrder, OnlyAnApprovalByAnotherEngineersApprovalKeyOverTheOrderAsItIsCounts) {
    const ProductionOrder order = signed_order(sample_order(), testing::kEngineerKey);
    // Each key signs the original order, not the copy that is growing, so one approval does not
    // depend on those before it.
    const auto approved_by = [&order](std::initializer_list<const char*> keys) {
        ProductionOrder approved = order;
        for (const char* pem : keys)
            approved.approvals.push_back(order_signature_by(order, pem));
        return approved;
    };
    // Approved at a count of 20, then changed to 21: the approval is present and from the right
    // key, but covers another content.
    ProductionOrder changed = approved_by({testing::kOtherEngineerKey});
    changed.count = 21;
    ProductionOrder bad_value = approved_by({testing::kOtherEngineerKey});
    // Swaps one character for a different letter, 'A' for 'B' or anything else for 'A'. The value
    // is therefore sure to change but keeps its form, which the parse at the end of the loop
    // needs.
    bad_value.approvals[0].value[5] = bad_value.approvals[0].value[5] == 'A' ? 'B' : 'A';
    // The author's key is an approval key as well, so the "by its author" row is refused for who
    // signed the order and not for an unlisted key.
    const TrustedOrderKeys approvers = {key(testing::kOtherEngineerPublicKey),
                                        key(testing::kEngineerPublicKey)};
    const std::string third = key_id(key(testing::kThirdEngineerPublicKey));
    const struct {
        const char* what;
        ProductionOrder order;
        std::optional<std::string> problem;
    } cases[] = {
        {"approved", approved_by({testing::kOtherEngineerKey}), std::nullopt},
        {"approved twice, once by the author",
         approved_by({testing::kEngineerKey, testing::kOtherEngineerKey}), std::nullopt},
        {"none", order, "it is not approved, and a second engineer's approval is required"},
        {"by its author", approved_by({testing::kEngineerKey}),
         "it is approved only by the key that signed it; another engineer must approve it"},
        {"by another key", approved_by({testing::kThirdEngineerKey}),
         "it is approved only by key " + third + ", not an approval key"},
        {"changed after", changed, "does not verify: the order was changed after it was approved"},
        {"its value changed", bad_value,
         "does not verify: the order was changed after it was approved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto problem = approval_problem(c.order, approvers);
        if (!c.problem) {
            EXPECT_EQ(problem, std::nullopt);
            // One even in the row with two approvals, since the author's own does not count.
            EXPECT_EQ(valid_approvals(c.order, approvers).size(), 1u);
        } else {
            // With value_or(), a missing problem fails the match with the text "none" instead of
            // reading an empty optional.
            EXPECT_THAT(problem.value_or("none"), HasSubstr(*c.problem));
            EXPECT_TRUE(valid_approvals(c.order, approvers).empty());
        }
        // With no approval keys given nothing is required, so even the unapproved and the altered
        // orders pass this check.
        EXPECT_EQ(approval_problem(c.order, {}), std::nullopt) << "no approval required";
        // Each reads back from its text as it was written.
        EXPECT_EQ(parse_order(order_text(c.order)), c.order);
    }
}

}  // namespace
}  // namespace qn708
