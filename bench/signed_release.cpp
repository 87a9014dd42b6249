/*
 * Makes the files of a signed production order and has the line's own executable release it into a
 * benchmark's database. make_signed_order writes the image first, takes its digest, pins that in
 * the order, then signs and writes the order with the public key beside it. release_order passes
 * the paths it returned to a child process and waits for it, so the files must still exist by
 * then.
 */
#include "signed_release.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>

#include "child_process.hpp"
#include "device/order/image_check.hpp"
#include "device/order/order_signature.hpp"
#include "device/order/production_order.hpp"
#include "order_keys.hpp"
#include "test_support.hpp"

namespace qn708::bench {

namespace {
constexpr auto kReleaseTimeout = std::chrono::seconds(120);
}  // namespace

std::string image_bytes(std::size_t size, ImageKind kind) {
    if (kind == ImageKind::Random)
        return qn708::testing::pattern_bytes(size);
    // Code and tables: runs of 4 to 35 bytes repeated from a small pool of random ones, with
    // erased flash (0xFF) between them, as a compressor finds in a firmware.
    const std::string pool = qn708::testing::pattern_bytes(2048, 7);
    std::mt19937 random(7);
    std::string bytes(size, '\xFF');
    for (std::size_t i = 0; i < size;) {
        const std::size_t run = std::min<std::size_t>(4 + random() % 32, size - i);
        // Runs that start in the last of every eight 4 KiB blocks are skipped and stay 0xFF: at i
        // = 28672, i / 4096 is 7, so nothing is copied.
        if ((i / 4096) % 8 != 7)
            bytes.replace(i, run, pool, random() % (pool.size() - 32), run);
        i += run;
    }
    return bytes;
}

SignedOrderFiles make_signed_order(const std::filesystem::path& dir, const std::string& number,
                                   const std::string& image) {
    const std::string image_name = number + ".bin";
    qn708::testing::write_file(dir / image_name, image);
    // The digest is read back from the file, so the image must be written before this.
    const auto digest = qn708::digest_file(dir / image_name);
    ProductionOrder order;
    order.number = number;
    order.product = "QN708";
    // Only the file name goes into the order, without `dir`, as the image lies in the same
    // directory as the order file.
    order.settings.image = image_name;
    order.pin = {digest.sha256, image.size()};
    order.count = 1000;
    SignedOrderFiles files{number, dir / (number + ".qn708order"), dir / "engineer.pub",
                           digest.sha256, digest.size};
    // Signing comes last, once every field is set; a field changed afterwards would not be in the
    // signed order.
    write_order(files.order_file, signed_order(order, qn708::testing::kEngineerKey));
    qn708::testing::write_file(files.public_key, qn708::testing::kEngineerPublicKey);
    return files;
}

void release_order(const BenchLine& line, const SignedOrderFiles& order) {
    qn708::testing::ChildProcess release({QN708_LINE_EXE, "--database", line.database().uri(),
                                          "--release", order.order_file.string(), "--order-key",
                                          order.public_key.string()});
    const auto result = release.finish(kReleaseTimeout);
    if (!result.exited || result.status != 0)
        throw std::runtime_error("the release of " + order.number + " failed (" +
                                 std::to_string(result.status) + "): " + result.out + result.err);
}

}  // namespace qn708::bench
