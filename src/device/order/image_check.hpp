#pragma once

// Whether an image file is the one an order pins. The station checks before it starts a batch
// and before each next board in mass production; only ImageMatches lets a board start. The
// job still reads the image once, when its board answers, and records the hash of what it
// sent: a file changed after the check shows in that record.

#include <filesystem>
#include <string>
#include <variant>

#include "device/order/production_order.hpp"

namespace qn708 {

struct ImageMatches {
    std::uintmax_t size = 0;
};
struct ImageMismatch {
    std::string expected;  // the order's SHA-256
    std::string found;     // the file's
};
struct ImageUnreadable {
    std::string reason;  // e.g. "image bin/fw.fls not found"
};
using ImageCheck = std::variant<ImageMatches, ImageMismatch, ImageUnreadable>;

// Reads `image` (order_image_file() of the order) whole and compares its SHA-256 with the
// order's.
ImageCheck check_image(const ProductionOrder& order, const std::filesystem::path& image);

// The SHA-256 and size of the file at `path`; throws std::runtime_error when it cannot be read.
struct FileDigest {
    std::string sha256;
    std::uintmax_t size = 0;
};
FileDigest digest_file(const std::filesystem::path& path);

// One line for people: "" for a match, else what is wrong ("image fw.bin does not match the
// order: expected <hex>, found <hex>").
std::string describe(const ImageCheck& check, const std::string& image_text);

}  // namespace qn708
