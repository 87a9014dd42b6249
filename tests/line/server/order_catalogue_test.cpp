// The servers' answers to the stations' image requests, in-process against a real PostgreSQL:
// a station asks for its next chunk as soon as it has the one before, so the next request
// often comes while the server still answers; it is answered at once all the same, each
// chunk read from the image as it was released.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "device/order/image_check.hpp"
#include "device/order/order_signature.hpp"
#include "line/server/order_catalogue.hpp"
#include "line/server/order_release.hpp"
#include "line/server/schema_migrations.hpp"
#include "order_keys.hpp"
#include "postgres_cluster.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;

// What a station got of an order's image, chunk after chunk.
struct Fetched {
    std::mutex mutex;
    std::condition_variable changed;
    std::string bytes;
    std::string problem;
};

class OrderCatalogueTest : public ::testing::Test {
  protected:
    OrderCatalogueTest() : database(scratch) { database.start(); }

    // Order `number` of `image`, signed and released; its image's SHA-256.
    std::string release(const std::string& number, const std::string& image) {
        const auto dir = scratch.subdir(number);
        qn708::testing::write_file(dir / "fw.bin", image);
        ProductionOrder order;
        order.number = number;
        order.product = "QN708";
        order.settings.image = "fw.bin";
        order.pin = {qn708::digest_file(dir / "fw.bin").sha256, image.size()};
        write_order(dir / "wo.qn708order", signed_order(order, qn708::testing::kEngineerKey));
        PgConnection connection(database.uri());
        migrate(connection, line_migrations());
        release_order(connection,
                      {.order_file = dir / "wo.qn708order",
                       .image_file = {},
                       .keys = {parse_ed25519_public_key(qn708::testing::kEngineerPublicKey)},
                       .approval_keys = {}});
        return order.pin.sha256;
    }

    qn708::testing::ScratchDir scratch;
    PostgresCluster database;
};

TEST_F(OrderCatalogueTest, AnswersARequestThatCameWhileItAnsweredTheOneBefore) {
    const std::string image = qn708::testing::pattern_bytes(6 * kImageChunkBytes + 100);
    const std::string sha256 = release("WO-9", image);
    const std::string station = "line1-pc07";
    const auto request_at = [&](std::size_t offset) {
        return ImageRequest{station, "WO-9", sha256, static_cast<std::int64_t>(offset)};
    };
    Fetched fetched;
    OrderCatalogue* server = nullptr;
    // The next request is added from inside the answer to the one before.
    OrderCatalogue catalogue(
        database.uri(), "line-a",
        [&](const std::string& topic, const std::string& payload, bool) {
            if (topic != image_chunks_topic(station))
                return true;
            const auto chunk = read_image_chunk(payload);
            std::lock_guard lock(fetched.mutex);
            if (!chunk || !chunk->problem.empty() ||
                chunk->offset != static_cast<std::int64_t>(fetched.bytes.size()))
                fetched.problem = chunk ? chunk->problem + " at " + std::to_string(chunk->offset)
                                        : "an unreadable chunk";
            else
                fetched.bytes += chunk->bytes;
            if (fetched.problem.empty() && fetched.bytes.size() < image.size())
                server->add(request_at(fetched.bytes.size()));
            fetched.changed.notify_all();
            return true;
        },
        [](const std::string&, bool) {});
    server = &catalogue;
    catalogue.start();
    catalogue.add(request_at(0));

    std::unique_lock lock(fetched.mutex);
    // Far inside the 30 s after which the server would look again by itself.
    EXPECT_TRUE(fetched.changed.wait_for(
        lock, 10s,
        [&] { return !fetched.problem.empty() || fetched.bytes.size() >= image.size(); }))
        << "stuck at " << fetched.bytes.size() << " of " << image.size() << " bytes";
    EXPECT_EQ(fetched.problem, "");
    EXPECT_TRUE(fetched.bytes == image);
    lock.unlock();
    catalogue.stop();
}

// A firmware compresses well; compressed, its every chunk would be decompressed from the
// image's start.
TEST_F(OrderCatalogueTest, KeepsAReleasedImageAsItIsSoAChunkReadsOnlyItsOwnBytes) {
    std::string image;
    while (image.size() < 8 * kImageChunkBytes)
        image += "\x01\x48\x85\xc0\x74\x0a\xe8 code " + std::to_string(image.size() % 97);
    release("WO-10", image);
    const auto sizes =
        database.query("SELECT pg_column_size(image), octet_length(image) FROM released_orders");
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_GE(std::stoll(sizes[0][0].value()), std::stoll(sizes[0][1].value()));
}

}  // namespace
}  // namespace qn708::line::testing
