// A released order's image put together from the servers' chunks and kept in the station's
// cache, checked against the order's SHA-256 at both steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

#include "device/order/production_order.hpp"
#include "device/platform/sha256.hpp"
#include "line/client/image_assembly.hpp"
#include "line/client/owner_only_file.hpp"
#include "line/client/released_order_cache.hpp"
#include "test_support.hpp"

namespace qn708::line {
namespace {

// An image of a bit more than two chunks and the order that pins it.
struct Released {
    std::string image;
    CatalogueEntry entry;
};

Released released(const std::string& image_name = "fw.bin") {
    Released made;
    // 7 and 251 share no factor, so the bytes run through all 251 values before they repeat. A
    // piece put together at a wrong offset therefore changes the image, unless the shift is a
    // multiple of 251.
    for (int i = 0; i < 2 * kImageChunkBytes + 100; ++i)
        made.image.push_back(static_cast<char>(i * 7 % 251));
    ProductionOrder order;
    order.number = "WO-7";
    order.product = "QN708-EVB";
    order.settings.image = image_name;
    // The pin is computed from the bytes just made and must be set before order_text() below,
    // since the entry takes its text, hash and size from this order.
    order.pin = {sha256_hex(made.image), made.image.size()};
    order.count = 20;
    made.entry = {order.number, ReleasedState::Released, order_text(order), order.pin.sha256,
                  static_cast<std::int64_t>(made.image.size())};
    return made;
}

// The last chunk comes out short because substr stops at the end of the image: at offset 2 *
// kImageChunkBytes only 100 bytes are left. An offset beyond the image's size would make substr
// throw.
ImageChunk chunk_at(const Released& made, std::int64_t offset) {
    return {made.entry.number,
            made.entry.image_sha256,
            offset,
            made.entry.image_size,
            made.image.substr(static_cast<std::size_t>(offset),
                              static_cast<std::size_t>(kImageChunkBytes)),
            ""};
}

// Binary mode keeps line ends as they are on disk, so the comparison is byte for byte. A file that
// cannot be opened reads as an empty string.
std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ImageAssembly, TakesTheNextChunksAndChecksTheWhole) {
    const Released made = released();
    ImageAssembly assembly(made.entry);
    ImageChunk other = chunk_at(made, 0);
    other.order = "WO-8";
    EXPECT_EQ(assembly.take(other), std::nullopt);  // another order's: left
    // A chunk that is left alone and one that is taken both return nullopt, so next_offset() still
    // being 0 is what shows that neither of these two was added.
    EXPECT_EQ(assembly.take(chunk_at(made, kImageChunkBytes)), std::nullopt);  // not yet
    EXPECT_EQ(assembly.next_offset(), 0);
    // The offsets run 0, one chunk, two chunks. Each repeat arrives when next_offset() has already
    // moved on, and the last one when the assembly is already complete; the comparison after the
    // loop would show bytes added twice.
    for (std::int64_t offset = 0; !assembly.complete(); offset = assembly.next_offset()) {
        ASSERT_EQ(assembly.take(chunk_at(made, offset)), std::nullopt);
        EXPECT_EQ(assembly.take(chunk_at(made, offset)), std::nullopt);  // twice: left
    }
    EXPECT_EQ(assembly.bytes(), made.image);
}

TEST(ImageAssembly, RefusesWhatIsNotTheOrdersImage) {
    const Released made = released();
    struct Case {
        const char* what;
        void (*spoil)(ImageChunk&);
        const char* says;
    };
    const Case cases[] = {
        {"another size", [](ImageChunk& c) { c.size += 1; }, "the order says"},
        {"a server without it",
         [](ImageChunk& c) {
             c.problem = "revoked";
             // The bytes are emptied too, so the expected text has to come from the server's
             // stated problem.
             c.bytes.clear();
         },
         "the line has none: revoked"},
        {"past its end", [](ImageChunk& c) { c.bytes += std::string(200, 'x'); }, "does not fit"},
    };
    for (const Case& c : cases) {
        ImageAssembly assembly(made.entry);
        // A good first chunk goes in before the spoiled one, so each refusal is met part-way
        // through an image.
        ASSERT_EQ(assembly.take(chunk_at(made, 0)), std::nullopt);
        ImageChunk chunk = chunk_at(made, kImageChunkBytes * 2);
        // Offset and bytes are both replaced, which makes this the correct second chunk until
        // spoil() changes it.
        chunk.offset = assembly.next_offset();
        chunk.bytes = made.image.substr(static_cast<std::size_t>(chunk.offset),
                                        static_cast<std::size_t>(kImageChunkBytes));
        c.spoil(chunk);
        const auto problem = assembly.take(chunk);
        ASSERT_TRUE(problem) << c.what;
        EXPECT_NE(problem->find(c.says), std::string::npos) << c.what << ": " << *problem;
        EXPECT_FALSE(assembly.complete()) << c.what;
    }
    // One byte changed on the way: the whole does not have the order's SHA-256 and is asked
    // for again from the start.
    ImageAssembly assembly(made.entry);
    for (std::int64_t offset = 0; offset < made.entry.image_size; offset += kImageChunkBytes) {
        ImageChunk chunk = chunk_at(made, offset);
        if (offset == kImageChunkBytes)
            chunk.bytes[5] ^= 1;
        const auto problem = assembly.take(chunk);
        // True for the last chunk only, where the SHA-256 can first be checked.
        if (offset + kImageChunkBytes >= made.entry.image_size) {
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find("asked for again"), std::string::npos) << *problem;
        }
    }
    EXPECT_FALSE(assembly.complete());
    EXPECT_EQ(assembly.next_offset(), 0);
}

TEST(ReleasedOrderCache, KeepsTheOrderWithItsImageForTheNextRun) {
    const qn708::testing::TempWorkDir scratch;
    const auto dir = released_orders_dir(scratch.path() / "Logs", "line 3/A");
    // The space and the slash in the station's name both become underscores, so the name stays a
    // single directory.
    EXPECT_EQ(dir, scratch.path() / "Logs" / "line" / "line_3_A" / "orders");
    EXPECT_EQ(find_released_order(dir, "WO-7"), std::nullopt);
    // The image name in an order may hold parent steps or an absolute path; the stored file must
    // still land in the order's own directory. All three rounds use the number WO-7, so each later
    // one stores over the one before.
    for (const char* name : {"fw.bin", "../fw/fw.bin", "/srv/fw.bin"}) {
        const Released made = released(name);
        const CachedOrder stored = store_released_order(dir, made.entry, made.image);
        EXPECT_EQ(stored.image_file.parent_path(), dir / "WO-7") << name;
        EXPECT_EQ(read_all(stored.order_file), made.entry.order_text);
        EXPECT_EQ(read_all(stored.image_file), made.image);
#ifndef _WIN32
        EXPECT_EQ(readable_by_others(stored.image_file), std::nullopt);
        EXPECT_EQ(readable_by_others(stored.order_file), std::nullopt);
#endif
        // The lookup gets only the directory and the number, so it has to work from what is on
        // disk, without the catalogue entry.
        const auto found = find_released_order(dir, "WO-7");
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->image_file, stored.image_file);
    }
    // An image changed in the cache is not used: it is fetched again.
    const Released made = released();
    const CachedOrder stored = store_released_order(dir, made.entry, made.image);
    // The temporary stream closes at the end of this statement, so the extra byte is in the file
    // before the lookup reads it.
    std::ofstream(stored.image_file, std::ios::binary | std::ios::app) << "x";
    EXPECT_EQ(find_released_order(dir, "WO-7"), std::nullopt);
}

TEST(ReleasedOrderCache, StoresNothingThatIsNotTheOrdersImage) {
    const qn708::testing::TempWorkDir scratch;
    const auto dir = released_orders_dir(scratch.path(), "s1");
    Released made = released();
    std::string changed = made.image;
    // Byte 10 goes from 70 to 71 and the length stays the same, so a check of the size alone would
    // let this through.
    changed[10] ^= 1;
    EXPECT_THROW(store_released_order(dir, made.entry, changed), OrderError);
    // Now the image is right and still matches the pin inside the order text, but the entry names
    // another hash; that disagreement alone must stop the store.
    made.entry.image_sha256 = std::string(64, 'a');
    EXPECT_THROW(store_released_order(dir, made.entry, made.image), OrderError);
    // Neither failed store may leave an order file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "WO-7" / "order.qn708order"));
}

}  // namespace
}  // namespace qn708::line
