// Signed production orders: what the signature covers, and every reason an order is refused
// where engineers' keys are trusted. Runs on Linux and, cross-built, under Wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/order/order_signature.hpp"
#include "order_keys.hpp"
#include "test_support.hpp"

namespace qn708 {
namespace {

using ::testing::HasSubstr;
using testing::kEngineerKey;
using testing::kEngineerPublicKey;
using testing::kOtherEngineerKey;
using testing::kOtherEngineerPublicKey;

// Unsigned; each test signs its own copy. The tests below never open the image, so the pin needs
// only the right form.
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

TEST(SignedOrder, VerifiesAsWrittenAndReadBackWithItsPlatformsLineEnds) {
    testing::TempWorkDir dir;
    const ProductionOrder order = signed_order(sample_order(), kEngineerKey);
    // Asserted, because the key id is read through the optional two lines further on.
    ASSERT_TRUE(order.signature);
    const Ed25519PublicKey key = parse_ed25519_public_key(kEngineerPublicKey);
    EXPECT_EQ(order.signature->key, key_id(key));
    write_order("wo.qn708order", order);
    EXPECT_EQ(read_trusted_order("wo.qn708order", {key}), order);
    EXPECT_EQ(read_trusted_order("wo.qn708order", {}), order) << "no keys: not checked";
    // The file's line ends are not what is signed: a copy with CR LF verifies too.
    std::string crlf;
    for (const char c : testing::read_file("wo.qn708order"))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(signature_problem(parse_order(crlf), {key}), std::nullopt);
    // The signature is not part of the content it signs, and that content holds no CR, so it comes
    // out the same whichever line ends the file has.
    EXPECT_EQ(signed_order_content(order).find("signature"), std::string::npos);
    EXPECT_EQ(signed_order_content(order).find('\r'), std::string::npos);
}

// Each field the order is run by is covered: one change anywhere and it no longer verifies.
TEST(SignedOrder, AnyChangeAfterSigningIsRefused) {
    const ProductionOrder signed_one = signed_order(sample_order(), kEngineerKey);
    // The signer's key comes second, so the check has to find it by looking past a trusted key
    // that did not sign.
    const TrustedOrderKeys keys = {parse_ed25519_public_key(kOtherEngineerPublicKey),
                                   parse_ed25519_public_key(kEngineerPublicKey)};
    // Shows that the order verifies before it is changed; without this, the refusals below could
    // have another cause.
    ASSERT_EQ(signature_problem(signed_one, keys), std::nullopt);
    // Each entry changes one thing to another well-formed value, such as the last digit of the
    // hash or a count of 21 instead of 20. The note goes from absent to present, so an added field
    // is noticed too.
    const std::function<void(ProductionOrder&)> changes[] = {
        [](ProductionOrder& o) { o.number = "WO-8"; },
        [](ProductionOrder& o) { o.count = 21; },
        [](ProductionOrder& o) { o.pin.sha256[63] = 'b'; },
        [](ProductionOrder& o) { o.settings.image = "other.bin"; },
        [](ProductionOrder& o) { o.settings.erase = true; },
        [](ProductionOrder& o) { o.settings.rate = *LineRate::parse("115200"); },
        [](ProductionOrder& o) { o.note = "extra"; },
    };
    for (const auto& change : changes) {
        // A fresh copy each round, so one change never hides behind an earlier one.
        ProductionOrder changed = signed_one;
        change(changed);
        EXPECT_THAT(signature_problem(changed, keys).value_or("verifies"),
                    HasSubstr("signature does not verify"));
    }
}

TEST(SignedOrder, RefusalsNameTheOrderAndWhy) {
    testing::TempWorkDir dir;
    const TrustedOrderKeys trusted = {parse_ed25519_public_key(kEngineerPublicKey)};
    write_order("unsigned.qn708order", sample_order());
    write_order("stranger.qn708order", signed_order(sample_order(), kOtherEngineerKey));
    const std::string stranger_id = key_id(parse_ed25519_public_key(kOtherEngineerPublicKey));
    // Compared as whole messages, not as parts: a change of wording in the refusal has to be made
    // here too.
    const struct {
        const char* file;
        std::string message;
    } cases[] = {
        {"unsigned.qn708order",
         "order WO-7 (unsigned.qn708order): it is not signed, and only signed orders are run "
         "here"},
        {"stranger.qn708order", "order WO-7 (stranger.qn708order): it is signed by key " +
                                    stranger_id + ", which is not a trusted order key"},
    };
    for (const auto& c : cases) {
        try {
            read_trusted_order(c.file, trusted);
            ADD_FAILURE() << c.file << " was taken";
        } catch (const OrderError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // The kinds of key are not interchangeable: a private key is refused where a public one is
    // read, and a public key cannot sign.
    EXPECT_THROW(parse_ed25519_public_key(kEngineerKey), SignatureError) << "a private key";
    EXPECT_THROW(parse_ed25519_public_key("not a key"), SignatureError);
    EXPECT_THROW(signed_order(sample_order(), kEngineerPublicKey), SignatureError);
    // A signature in the wrong form is refused when the file is read, naming the field.
    std::string text = order_text(signed_order(sample_order(), kEngineerKey));
    // The searched text is 10 characters long, so the offset lands on the first character of the
    // value. It must match the spacing order_text() writes. Four characters replace four, so the
    // length stays right and only the form is wrong.
    text.replace(text.find("\"value\": \"") + 10, 4, "!!!!");
    EXPECT_THROW(
        {
            try {
                parse_order(text);
            } catch (const OrderError& e) {
                EXPECT_THAT(e.what(), HasSubstr("signature: \"value\" must be an Ed25519"));
                // Thrown on after the message is checked, so that EXPECT_THROW still sees the
                // exception and checks its type.
                throw;
            }
        },
        OrderError);
}

}  // namespace
}  // namespace qn708
