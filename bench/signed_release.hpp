#pragma once

#include <filesystem>
#include <string>

#include "bench_line.hpp"

namespace qn708::bench {

// An order as an engineer hands it to the line: its file signed with the engineer's key, its
// image beside it and the engineer's public key the release checks it against.
struct SignedOrderFiles {
    std::string number;
    std::filesystem::path order_file;
    std::filesystem::path public_key;
    std::string image_sha256;
    std::uintmax_t image_size = 0;
};

// What the image holds: random bytes (nothing for the database to compress) or bytes of a
// firmware's kind, which compress.
enum class ImageKind { Random, Firmware };
std::string image_bytes(std::size_t size, ImageKind kind);

// Writes order `number` for `image` into `dir`, signed with the test engineer's key.
SignedOrderFiles make_signed_order(const std::filesystem::path& dir, const std::string& number,
                                   const std::string& image);

// Runs the real one-shot `qn708-line --database URI --release ORDER_FILE --order-key PUB`;
// throws with its output when it does not exit 0.
void release_order(const BenchLine& line, const SignedOrderFiles& order);

}  // namespace qn708::bench
