// Signed production orders in qn708-flash: --make-order --sign writes the signature, and
// --order-key runs only an order one of the trusted engineers signed, unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "bootsim/board.hpp"
#include "child_process.hpp"
#include "device/order/image_check.hpp"
#include "device/order/order_signature.hpp"
#include "flash/command_line.hpp"
#include "order_keys.hpp"
#include "owner_only.hpp"
#include "test_support.hpp"

namespace qn708::flash {
namespace {

using namespace std::chrono_literals;
using qn708::testing::ChildProcess;
using qn708::testing::write_file;
using ::testing::HasSubstr;

// Each test gets a work directory with an image and two engineers' key files. Members are
// constructed before the constructor's body runs, so dir exists before the first file is written
// by its relative name. Of the board, only its port path is used here.
class FlashSignedOrder : public ::testing::Test {
  protected:
    FlashSignedOrder() {
        write_file("fw.bin", qn708::testing::pattern_bytes(5000));
        write_file("engineer.pem", qn708::testing::kEngineerKey);
        // --sign refuses a key file that others may read, as the shared.pem case below shows, so
        // both private keys are restricted before a test signs with them.
        qn708::testing::make_owner_only("engineer.pem");
        write_file("engineer.pub", qn708::testing::kEngineerPublicKey);
        write_file("other.pub", qn708::testing::kOtherEngineerPublicKey);
        write_file("other.pem", qn708::testing::kOtherEngineerKey);
        qn708::testing::make_owner_only("other.pem");
    }

    // Runs the program itself as a child process. An empty key leaves --sign out, which gives an
    // unsigned order. The number WO-7 and the count 20 are fixed here, and the tests below rely on
    // both when they compare messages and edit the order's text.
    static ChildProcess::Result make(const std::string& file, const std::string& key) {
        std::vector<std::string> arguments = {
            QN708_FLASH_EXE, "--make-order", file, "--number", "WO-7",  "--product",
            "QN708",         "--count",      "20", "--image",  "fw.bin"};
        if (!key.empty())
            arguments.insert(arguments.end(), {"--sign", key});
        ChildProcess child(arguments);
        return child.finish(15s);
    }

    // read_invocation()'s message for a run of `order` with `keys`; empty when it is taken.
    std::string run_refusal(const std::string& order, const std::vector<std::string>& keys) {
        // The arguments go straight to read_invocation() in this process, without the program name
        // that a child process needs in front.
        std::vector<std::string> arguments = {"--order", order, "--port", board.path()};
        for (const auto& key : keys)
            arguments.insert(arguments.end(), {"--order-key", key});
        std::ostringstream out, err;
        const auto invocation = read_invocation(arguments, out, err);
        return invocation.options ? "" : err.str();
    }

    // read_invocation()'s exit status and what it said for `arguments`.
    static std::pair<int, std::string> said(const std::vector<std::string>& arguments) {
        std::ostringstream out, err;
        const auto invocation = read_invocation(arguments, out, err);
        // Both streams are joined, out first, so an exact comparison also shows that nothing
        // unexpected was written to either.
        return {invocation.exit_status, out.str() + err.str()};
    }

    qn708::testing::TempWorkDir dir;
    bootsim::Board board;
};

TEST_F(FlashSignedOrder, ASignedOrderRunsWithItsKeyAndAnyChangeIsRefused) {
    const auto made = make("wo.qn708order", "engineer.pem");
    ASSERT_TRUE(made.exited);
    ASSERT_EQ(made.status, 0) << made.err;
    // The id is worked out from the public key, while the program signed with the private one, so
    // a match shows that both sides name the pair alike.
    const std::string id = key_id(parse_ed25519_public_key(qn708::testing::kEngineerPublicKey));
    EXPECT_THAT(made.out, HasSubstr("; signed with key " + id + "\n"));
    EXPECT_EQ(read_order("wo.qn708order").signature->key, id);
    ASSERT_TRUE(make("plain.qn708order", "").exited);

    EXPECT_EQ(run_refusal("wo.qn708order", {"engineer.pub"}), "");
    // One matching key among those given is enough, and an unrelated key in front of it does no
    // harm.
    EXPECT_EQ(run_refusal("wo.qn708order", {"other.pub", "engineer.pub"}), "");
    EXPECT_EQ(run_refusal("plain.qn708order", {}), "") << "no keys: as without signatures";
    EXPECT_EQ(run_refusal("wo.qn708order", {}), "");

    const std::string signed_text = qn708::testing::read_file("wo.qn708order");
    std::string tampered = signed_text;
    // Both strings are 11 characters long, so only the count's value changes and the file stays
    // well-formed. If the text were not found, replace() would throw and the test would fail
    // instead of checking an unchanged order.
    tampered.replace(tampered.find("\"count\": 20"), 11, "\"count\": 30");
    write_file("tampered.qn708order", tampered);
    const std::string prefix = "qn708-flash: order WO-7 (";
    EXPECT_EQ(run_refusal("tampered.qn708order", {"engineer.pub"}),
              prefix +
                  "tampered.qn708order): its signature does not verify: the order was "
                  "changed after it was signed\n");
    // The same unsigned order was taken above without keys: giving an --order-key is what makes a
    // signature compulsory.
    EXPECT_EQ(run_refusal("plain.qn708order", {"engineer.pub"}),
              prefix +
                  "plain.qn708order): it is not signed, and only signed orders are run "
                  "here\n");
    EXPECT_THAT(run_refusal("wo.qn708order", {"other.pub"}),
                HasSubstr("which is not a trusted order key"));
    // A key file that cannot be read ends the run with its own message; it is not skipped.
    EXPECT_EQ(run_refusal("wo.qn708order", {"missing.pub"}),
              "qn708-flash: order key missing.pub cannot be read\n");
    // One byte of the image changed: the signed pin no longer matches it.
    std::string image = qn708::testing::read_file("fw.bin");
    // Flipping the lowest bit is certain to change the byte and keeps the length at 5000. The
    // order file itself is untouched, so the refusal comes from the image check.
    image[100] ^= 1;
    write_file("fw.bin", image);
    EXPECT_THAT(run_refusal("wo.qn708order", {"engineer.pub"}),
                HasSubstr("does not match the order"));
}

TEST_F(FlashSignedOrder, TheSigningKeyMustBeOwnerOnlyAndAnEd25519PrivateKey) {
    // This is the same key text as engineer.pem, so only the file's permissions can cause the
    // refusal.
    write_file("shared.pem", qn708::testing::kEngineerKey);
    qn708::testing::make_readable_by_everyone("shared.pem");
    const auto shared = make("a.qn708order", "shared.pem");
    EXPECT_EQ(shared.status, 2);
    EXPECT_THAT(shared.err, HasSubstr("qn708-flash: --sign shared.pem: may be read by"));
    // With the permissions in order, the public key gets as far as the check of its content, and
    // that is what refuses it.
    qn708::testing::make_owner_only("engineer.pub");
    const auto public_key = make("b.qn708order", "engineer.pub");
    EXPECT_EQ(public_key.status, 2);
    EXPECT_EQ(public_key.err, "qn708-flash: --sign engineer.pub: not a PEM private key\n");
    // A refused signing must not leave an order file behind, not even an unsigned one.
    EXPECT_FALSE(std::filesystem::exists("a.qn708order"));
    EXPECT_FALSE(std::filesystem::exists("b.qn708order"));
}

TEST_F(FlashSignedOrder, AnotherEngineerApprovesASignedOrderThatStillRunsWithItsAuthorsKey) {
    ASSERT_EQ(make("wo.qn708order", "engineer.pem").status, 0);
    const std::string signed_text = qn708::testing::read_file("wo.qn708order");
    const std::string author = read_order("wo.qn708order").signature->key;
    const std::string approver =
        key_id(parse_ed25519_public_key(qn708::testing::kOtherEngineerPublicKey));
    // The two keys have different roles: --sign takes the approver's private key, and --order-key
    // the author's public key, against which the existing signature is checked first.
    const std::vector<std::string> approve = {"--approve-order", "wo.qn708order", "--sign",
                                              "other.pem",       "--order-key",   "engineer.pub"};
    EXPECT_EQ(said(approve), std::make_pair(0, "order WO-7 (wo.qn708order) approved with key " +
                                                   approver + "; signed by key " + author + "\n"));
    EXPECT_EQ(read_order("wo.qn708order").approvals.at(0).key, approver);
    // An approval is added beside the signature and does not replace it, so the author's key alone
    // still lets the order run.
    EXPECT_EQ(run_refusal("wo.qn708order", {"engineer.pub"}), "") << "the station's check";

    const std::string approved_text = qn708::testing::read_file("wo.qn708order");
    // Each case must end with status 2 and exactly this text. The first repeats the approval that
    // has just succeeded.
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } refused[] = {
        {approve, "qn708-flash: order WO-7 (wo.qn708order): it is approved by key " + approver +
                      " already\n"},
        {{"--approve-order", "wo.qn708order", "--sign", "engineer.pem", "--order-key",
          "engineer.pub"},
         "qn708-flash: order WO-7 (wo.qn708order): key " + author +
             " signed it; an approval is another engineer's\n"},
        {{"--approve-order", "wo.qn708order", "--sign", "other.pem"},
         "qn708-flash: --approve-order needs --order-key: the order's signature is checked "
         "before it is approved\n"},
        {{"--approve-order", "wo.qn708order", "--order-key", "engineer.pub"},
         "qn708-flash: --approve-order needs --sign, the approving engineer's key\n"},
        {{"--sign", "other.pem", "--port", board.path(), "--image", "fw.bin"},
         "qn708-flash: --sign needs --make-order or --approve-order (see --help)\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.arguments.at(0) + " " + c.arguments.at(1));
        EXPECT_EQ(said(c.arguments), std::make_pair(2, c.err));
    }
    // Compared after all the refusals, so none of them may have rewritten the order.
    EXPECT_EQ(qn708::testing::read_file("wo.qn708order"), approved_text);
    // Up to the signature's closing brace the file is as its author wrote it.
    const auto signature_end = signed_text.rfind('}', signed_text.rfind('}') - 1);
    // In the signed text the last brace closes the order and the one before it closes the
    // signature. The compared part ends just before that brace, so it covers the author's fields
    // and the signature's own content.
    EXPECT_EQ(approved_text.substr(0, signature_end), signed_text.substr(0, signature_end));
}

}  // namespace
}  // namespace qn708::flash
