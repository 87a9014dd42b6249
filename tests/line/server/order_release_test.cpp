// Orders released on the line by qn708-line's one-shot commands against a real PostgreSQL:
// only a signed, unchanged order with its own image is released, once; revoking and closing
// end it; every act is in the audit trail, whose chain --verify-audit checks row by row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/order/image_check.hpp"
#include "device/order/order_approval.hpp"
#include "device/order/order_signature.hpp"
#include "device/platform/sha256.hpp"
#include "line/client/cfx_message.hpp"
#include "line/protocol/released_orders.hpp"
#include "line_bed.hpp"
#include "mqtt_subscriber.hpp"
#include "order_keys.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Gives each test its own directory and database, and files for one image and two engineers'
// public keys. The tests write orders with order_file, run the real program on them through line
// or release, and then read the database directly to see what it did.
class OrderReleaseTest : public ::testing::Test {
  protected:
    // The files are written here because every order pins fw.bin by digest and size, so it must
    // exist before order_file is called.
    OrderReleaseTest() : database(scratch) {
        database.start();
        dir = scratch.subdir("orders");
        image = qn708::testing::pattern_bytes(6000);
        qn708::testing::write_file(dir / "fw.bin", image);
        qn708::testing::write_file(dir / "engineer.pub", qn708::testing::kEngineerPublicKey);
        qn708::testing::write_file(dir / "other.pub", qn708::testing::kOtherEngineerPublicKey);
    }

    // An order of fw.bin as it is now, signed by `key` unless empty, written as `name`.
    std::string order_file(const std::string& name, const std::string& number,
                           const char* key = qn708::testing::kEngineerKey) {
        ProductionOrder order;
        order.number = number;
        order.product = "QN708";
        order.settings.image = "fw.bin";
        // The digest is taken from the file and the size from the string it was written from, so
        // fw.bin and image must stay the same bytes.
        order.pin = {qn708::digest_file(dir / "fw.bin").sha256, image.size()};
        order.settings.rate = *LineRate::parse("921600");
        // Later checks rely on this 20: the "20 board(s)" output, the target column, and the edits
        // that search for "count": 20 in the file.
        order.count = 20;
        // A null key leaves the order unsigned, for the case that must be refused for that.
        write_order(dir / name, key ? signed_order(order, key) : order);
        return (dir / name).string();
    }

    ChildProcess::Result line(std::vector<std::string> arguments) {
        // The database goes in front of whatever the test asks for, so each run is a fresh process
        // that shares nothing with the one before but the database and the files.
        arguments.insert(arguments.begin(), {QN708_LINE_EXE, "--database", database.uri()});
        ChildProcess program(arguments);
        return program.finish(30s);
    }
    ChildProcess::Result release(const std::string& file, std::vector<std::string> extra = {}) {
        // Trusts engineer.pub, the public half of order_file's default key. Tests that need
        // another key or none build their arguments themselves and call line.
        std::vector<std::string> arguments = {"--release", file, "--order-key",
                                              (dir / "engineer.pub").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return line(arguments);
    }
    std::string state_of(const std::string& number) {
        // at() throws if the order has no row and value() if the state is null, so a missing order
        // fails the test instead of passing for some state.
        return database.query("SELECT state FROM released_orders WHERE order_number = $1", {number})
            .at(0)
            .at(0)
            .value();
    }

    // Declared before database, which is built on it: members are constructed in this order and
    // destroyed in reverse, so the cluster goes before its directory.
    ScratchDir scratch;
    PostgresCluster database;
    std::filesystem::path dir;
    // The content of fw.bin, kept to compare sizes and to derive a changed image from.
    std::string image;
};

// One good release first, then six attempts that must each fail for their own reason and leave the
// database as it was.
TEST_F(OrderReleaseTest, OnlyASignedUnchangedOrderWithItsImageIsReleasedOnce) {
    const auto released = release(order_file("wo7.qn708order", "WO-7"));
    ASSERT_EQ(released.status, 0) << released.err;
    EXPECT_THAT(released.out, HasSubstr("order WO-7 released: 20 board(s) of QN708"));
    const auto row = database.query(
        "SELECT encode(image, 'hex'), target, state, image_sha256 FROM released_orders");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][1], "20");
    EXPECT_EQ(row[0][2], "released");
    EXPECT_EQ(row[0][3], qn708::digest_file(dir / "fw.bin").sha256);
    // Hex takes two characters a byte, so the 6000 bytes must come back as 12000 characters.
    EXPECT_EQ(row[0][0]->size(), image.size() * 2) << "the image is stored whole";

    // One byte of the order's settings changed after signing, and one of its image.
    const std::string tampered_file = order_file("wo8.qn708order", "WO-8");
    std::string text = qn708::testing::read_file(tampered_file);
    // The text "count": 20 is 11 characters long, quotes included, and its replacement is as long.
    // If it were not found, replace would throw, so the test cannot go on with an unchanged file.
    text.replace(text.find("\"count\": 20"), 11, "\"count\": 29");
    qn708::testing::write_file(tampered_file, text);
    const std::string other_image = (dir / "other.bin").string();
    std::string changed = image;
    // Flips one bit and keeps the size at 6000, so the digest is what must tell the images apart.
    changed[10] ^= 1;
    qn708::testing::write_file(other_image, changed);
    // The order files are written while this table is built, before the first command runs. The
    // second WO-7 is validly signed and lies in a new file; it is refused because its number is
    // taken. The last row names a good order but gives no key.
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } refused[] = {
        {{"--release", tampered_file, "--order-key", (dir / "engineer.pub").string()},
         "its signature does not verify: the order was changed after it was signed"},
        {{"--release", order_file("wo9.qn708order", "WO-9"), "--image", other_image, "--order-key",
          (dir / "engineer.pub").string()},
         "does not match the order: expected SHA-256"},
        {{"--release", order_file("wo10.qn708order", "WO-10", nullptr), "--order-key",
          (dir / "engineer.pub").string()},
         "order WO-10 (" + (dir / "wo10.qn708order").string() + "): it is not signed"},
        {{"--release", order_file("wo11.qn708order", "WO-11"), "--order-key",
          (dir / "other.pub").string()},
         "which is not a trusted order key"},
        {{"--release", order_file("wo7b.qn708order", "WO-7"), "--order-key",
          (dir / "engineer.pub").string()},
         "order WO-7 was released before"},
        {{"--release", (dir / "wo7.qn708order").string()},
         "--release needs --order-key: only a signed order is released"},
    };
    for (const auto& c : refused) {
        // arguments[1] is the order file, which tells the rows apart in a failure.
        SCOPED_TRACE(c.arguments[1]);
        const auto result = line(c.arguments);
        // Status 2 is a refusal by the program, told apart from a crash or a time-out.
        EXPECT_EQ(result.status, 2);
        EXPECT_THAT(result.err, HasSubstr(c.err));
    }
    // Still one row: no refused order left anything behind, and WO-7 was not changed by the second
    // attempt.
    EXPECT_EQ(database.query("SELECT order_number FROM released_orders").size(), 1u);
    EXPECT_EQ(state_of("WO-7"), "released");
}

// With --approval-key given, a valid signature no longer suffices: the order also needs an
// approval by one of those keys, and the author's own does not count.
TEST_F(OrderReleaseTest, WithApprovalKeysOnlyAnOrderAnotherEngineerApprovedIsReleased) {
    const TrustedOrderKeys author = {parse_ed25519_public_key(qn708::testing::kEngineerPublicKey)};
    // Writes an order signed by the first engineer, then adds the approver's signature to the same
    // file, as two people would do in turn.
    const auto approved = [&](const std::string& name, const std::string& number,
                              const char* approver) {
        const std::string file = order_file(name, number);
        approve_order_file(file, author, approver);
        return file;
    };
    const std::string approval_key = (dir / "other.pub").string();
    // The fingerprint of the approval key, expected both in the program's output and as the actor
    // in the audit trail.
    const std::string approver =
        key_id(parse_ed25519_public_key(qn708::testing::kOtherEngineerPublicKey));
    const auto released =
        release(approved("ok.qn708order", "WO-OK", qn708::testing::kOtherEngineerKey),
                {"--approval-key", approval_key});
    ASSERT_EQ(released.status, 0) << released.err;
    EXPECT_THAT(released.out, HasSubstr(", approved by key " + approver + "\n"));
    EXPECT_THAT(database.query("SELECT order_text FROM released_orders").at(0).at(0).value(),
                HasSubstr("\"approvals\""))
        << "stored as signed and approved";

    // By its author, a key not given, none; one byte of the order or of its approval changed.
    ProductionOrder by_author = read_order(order_file("self.qn708order", "WO-SELF"));
    // The author's approval is made with order_signature_by and added directly, without
    // approve_order_file, so that the release itself has to notice that both signatures come from
    // one key.
    by_author.approvals.push_back(order_signature_by(by_author, qn708::testing::kEngineerKey));
    write_order(dir / "self.qn708order", by_author);
    const std::string changed =
        approved("changed.qn708order", "WO-C", qn708::testing::kOtherEngineerKey);
    std::string text = qn708::testing::read_file(changed);
    // The count is covered by the author's signature and by the approval; the expected error shows
    // that the signature is the one reported.
    text.replace(text.find("\"count\": 20"), 11, "\"count\": 29");
    qn708::testing::write_file(changed, text);
    const std::string bad_value =
        approved("value.qn708order", "WO-V", qn708::testing::kOtherEngineerKey);
    text = qn708::testing::read_file(bad_value);
    // The searched text is 10 characters long, so adding 12 lands on the third character of the
    // value. rfind takes the last value in the file, which has to be the approval's, not the
    // author's signature.
    const auto value_at = text.rfind("\"value\": \"") + 12;
    // Picks a letter that differs from the one there, so the value changes whatever it was: an A
    // becomes B, anything else becomes A.
    text[value_at] = text[value_at] == 'A' ? 'B' : 'A';
    qn708::testing::write_file(bad_value, text);
    // The third engineer's approval is a genuine one, but that key was not given to the command.
    // The order with the altered value keeps its author's signature intact, so its error speaks of
    // the approval.
    const struct {
        std::string file;
        std::string err;
    } refused[] = {
        {order_file("none.qn708order", "WO-N"),
         "order WO-N (" + (dir / "none.qn708order").string() +
             "): it is not approved, and a second engineer's approval is required\n"},
        {(dir / "self.qn708order").string(), "approved only by the key that signed it"},
        {approved("third.qn708order", "WO-T", qn708::testing::kThirdEngineerKey),
         "not an approval key"},
        {changed, "its signature does not verify"},
        {bad_value, "does not verify: the order was changed after it was approved"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        const auto result = release(c.file, {"--approval-key", approval_key});
        EXPECT_EQ(result.status, 2);
        EXPECT_THAT(result.err, HasSubstr(c.err));
    }
    // WO-OK alone was stored.
    EXPECT_EQ(database.query("SELECT order_number FROM released_orders").size(), 1u);
    // Two rows for one release: the approval was made on the file without a database, so the
    // release command records it, just ahead of its own act. The refused orders add no rows.
    const auto trail = database.query("SELECT act, actor, subject FROM audit_trail ORDER BY id");
    ASSERT_EQ(trail.size(), 2u);
    EXPECT_EQ(trail[0][0], "order approved");
    EXPECT_EQ(trail[0][1], approver) << "who approved: the key's fingerprint";
    EXPECT_EQ(trail[0][2], "WO-OK");
    EXPECT_EQ(trail[1][0], "order released");
    EXPECT_EQ(line({"--verify-audit"}).status, 0);
}

// Revoked and closed are both final: an order in one state cannot move to the other, and the
// refused attempts are not entered in the trail.
TEST_F(OrderReleaseTest, RevokingAndClosingEndAnOrderOnceEachActInTheAuditTrail) {
    ASSERT_EQ(release(order_file("a.qn708order", "WO-A")).status, 0);
    ASSERT_EQ(release(order_file("b.qn708order", "WO-B")).status, 0);
    const auto revoked = line({"--revoke", "WO-A"});
    EXPECT_EQ(revoked.status, 0) << revoked.err;
    EXPECT_EQ(revoked.out, "order WO-A revoked\n");
    EXPECT_EQ(line({"--close", "WO-B"}).status, 0);
    EXPECT_EQ(state_of("WO-A"), "revoked");
    EXPECT_EQ(state_of("WO-B"), "closed");
    // The errors are compared whole, as they must name the state the order is in already, or say
    // that it was never released.
    const struct {
        std::vector<std::string> arguments;
        const char* err;
    } refused[] = {
        {{"--close", "WO-A"}, "qn708-line: order WO-A is revoked already\n"},
        {{"--revoke", "WO-B"}, "qn708-line: order WO-B is closed already\n"},
        {{"--revoke", "WO-404"}, "qn708-line: order WO-404 was never released on this line\n"},
    };
    for (const auto& c : refused) {
        const auto result = line(c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, c.err);
    }
    const auto trail =
        database.query("SELECT id, act, subject, actor FROM audit_trail ORDER BY id");
    // Two releases, one revocation and one closing; the three refusals added nothing.
    ASSERT_EQ(trail.size(), 4u);
    EXPECT_EQ(trail[0][1], "order released");
    EXPECT_EQ(trail[2][1], "order revoked");
    EXPECT_EQ(trail[2][2], "WO-A");
    EXPECT_EQ(trail[3][1], "order closed");
    // Here the actor is the login of the database connection, whereas an approval's row names the
    // key.
    EXPECT_EQ(trail[3][3], "postgres") << "the database login";
    const auto intact = line({"--verify-audit"});
    EXPECT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(intact.out, "audit trail intact: 4 row(s)\n");
}

// Breaks the trail in three ways, each on top of the last, and expects the check to name the first
// row where it no longer holds.
TEST_F(OrderReleaseTest, VerifyAuditNamesTheFirstRowChangedInTheDatabase) {
    // Three releases without approvals give the rows 1, 2 and 3, so the damage to row 2 has an
    // intact neighbour on either side.
    for (const char* number : {"WO-1", "WO-2", "WO-3"})
        ASSERT_EQ(release(order_file(std::string(number) + ".qn708order", number)).status, 0);
    // A plain UPDATE has to fail in the database itself, before any checking of hashes.
    EXPECT_THROW(database.query("UPDATE audit_trail SET detail = 'x' WHERE id = 2"), std::exception)
        << "append-only";
    // Someone who can set the guard aside edits row 2; then also puts a matching hash in.
    database.query("ALTER TABLE audit_trail DISABLE TRIGGER audit_trail_append_only");
    // The detail must contain 20, the order's count, for this to change anything; without it the
    // row would stay as it was and the check would rightly find it intact.
    database.query("UPDATE audit_trail SET detail = replace(detail, '20', '99') WHERE id = 2");
    const auto edited = line({"--verify-audit"});
    EXPECT_EQ(edited.status, 2);
    EXPECT_EQ(edited.err,
              "qn708-line: audit trail broken at row 2: its content does not match its hash "
              "(changed after it was written)\n");
    // 64 ones have the length of a SHA-256 in hex but are not the hash of this content, so the row
    // is still reported for itself and not through its successor.
    database.query("UPDATE audit_trail SET row_sha256 = repeat('1', 64) WHERE id = 2");
    EXPECT_THAT(line({"--verify-audit"}).err,
                HasSubstr("broken at row 2: its content does not match its hash"));
    // With row 2 gone no remaining row has been altered, so the gap shows at row 3, the first
    // whose predecessor is absent.
    database.query("DELETE FROM audit_trail WHERE id = 2");
    EXPECT_THAT(line({"--verify-audit"}).err,
                HasSubstr("broken at row 3: row 2 is missing before it"));
}

}  // namespace
}  // namespace qn708::line::testing

namespace qn708::line::testing {
namespace {

// A running qn708-line publishes the released orders at once, retained, and hands a station
// an order's image in checked chunks over the broker; a revoked order is said within 5 s.
TEST(ReleasedOrderOnTheLine, TheCatalogueAndTheImageReachAStationThroughTheBroker) {
    LineBed bed;
    // The database has to be up before the server that is started on it.
    bed.database.start();
    const auto server = bed.start_server();
    const auto dir = bed.scratch.subdir("orders");
    // Three full chunks and 100 bytes, so the fetch needs several requests and ends with a short
    // chunk.
    const std::string image = qn708::testing::pattern_bytes(3 * kImageChunkBytes + 100);
    qn708::testing::write_file(dir / "fw.bin", image);
    qn708::testing::write_file(dir / "engineer.pub", qn708::testing::kEngineerPublicKey);
    ProductionOrder order;
    order.number = "WO-7";
    order.product = "QN708";
    order.settings.image = "fw.bin";
    order.pin = {qn708::digest_file(dir / "fw.bin").sha256, image.size()};
    order.count = 20;
    write_order(dir / "wo7.qn708order", signed_order(order, qn708::testing::kEngineerKey));
    const std::string station = LineBed::kStationA;
    // Logs in as the station and listens to the catalogue and its own chunks before the release,
    // so nothing published later is missed.
    MqttSubscriber listener(bed.broker.port(),
                            {{std::string(kOrderCatalogueTopic), image_chunks_topic(station)},
                             station,
                             LineBed::password_of(station),
                             {},
                             false});
    // Waits up to 5 s for the newest catalogue to hold exactly one order in the given state.
    const auto state_said = [&](ReleasedState state) {
        return listener.wait_for(
            [&](const std::vector<MqttSubscriber::Message>& messages) {
                // Overwritten by each catalogue message in turn, so the last one counts. After the
                // revocation the older catalogue saying Released is still among the messages and
                // must not decide.
                std::optional<std::vector<CatalogueEntry>> entries;
                for (const auto& message : messages) {
                    if (message.topic == kOrderCatalogueTopic)
                        entries = read_catalogue(message.payload);
                }
                return entries && entries->size() == 1 && entries->front().state == state;
            },
            5s);
    };
    // The release runs as a process of its own beside the server; the two share the database,
    // through which the server has to learn of it.
    ChildProcess release({QN708_LINE_EXE, "--database", bed.database.uri(), "--release",
                          (dir / "wo7.qn708order").string(), "--order-key",
                          (dir / "engineer.pub").string()});
    ASSERT_EQ(release.finish(30s).status, 0);
    ASSERT_TRUE(state_said(ReleasedState::Released));
    const auto entry =
        read_catalogue(listener.on(std::string(kOrderCatalogueTopic)).back().payload);
    // The catalogue carries the order's full text, signature included, so a station can verify it
    // against the engineer's public key without relying on the server; nullopt means no problem
    // was found.
    const ProductionOrder published = parse_order(entry->front().order_text);
    EXPECT_EQ(signature_problem(published,
                                {parse_ed25519_public_key(qn708::testing::kEngineerPublicKey)}),
              std::nullopt);

    std::string received;
    while (received.size() < image.size()) {
        // The next offset is the number of bytes received so far, so chunks are asked for one at a
        // time, in order and without gaps.
        const ImageRequest request{station, "WO-7", order.pin.sha256,
                                   static_cast<std::int64_t>(received.size())};
        ASSERT_TRUE(listener.publish(image_requests_topic(station),
                                     message_text(cfx_envelope(message_name::kImageRequest, station,
                                                               image_request_body(request)))));
        // Fresh for every request, so a chunk from the round before cannot pass as the answer.
        std::optional<ImageChunk> chunk;
        ASSERT_TRUE(listener.wait_for([&](const std::vector<MqttSubscriber::Message>& messages) {
            for (const auto& message : messages) {
                auto read = message.topic == image_chunks_topic(station)
                                ? read_image_chunk(message.payload)
                                : std::nullopt;
                // Earlier chunks stay among the listener's messages; the offset tells the answer
                // to this request from them.
                if (read && read->offset == request.offset)
                    chunk = read;
            }
            return chunk.has_value();
        })) << server->log_text();
        // Must hold before the bytes are used: a chunk with a problem stops the test instead of
        // being added to the image.
        ASSERT_EQ(chunk->problem, "");
        // size is that of the whole image, the same in every chunk, not the length of this one.
        EXPECT_EQ(chunk->size, static_cast<std::int64_t>(image.size()));
        received += chunk->bytes;
    }
    EXPECT_EQ(received, image);

    ChildProcess revoke({QN708_LINE_EXE, "--database", bed.database.uri(), "--revoke", "WO-7"});
    ASSERT_EQ(revoke.finish(30s).status, 0);
    // The 5 s begin once the revoke command has ended, so its own running time does not count.
    EXPECT_TRUE(state_said(ReleasedState::Revoked)) << "within 5 s";
}

}  // namespace
}  // namespace qn708::line::testing
