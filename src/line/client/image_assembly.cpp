/*
 * Builds one order's image from chunks taken strictly in sequence and marks it complete only when
 * the SHA-256 of the whole matches. The length of _bytes is the only record of progress, so when
 * verify() clears it, the next request starts at offset 0.
 */
#include "line/client/image_assembly.hpp"

#include <span>
#include <utility>

#include "device/platform/sha256.hpp"

namespace qn708::line {

ImageAssembly::ImageAssembly(CatalogueEntry order) : _order(std::move(order)) {
    // An empty image has no chunk that take() would accept, so it is checked here.
    if (_order.image_size == 0)
        verify();
}

std::optional<std::string> ImageAssembly::take(const ImageChunk& chunk) {
    if (_verified || chunk.order != _order.number || chunk.sha256 != _order.image_sha256)
        return std::nullopt;
    const std::string image = "order " + _order.number + ": image " + _order.image_sha256;
    if (!chunk.problem.empty())
        return image + ": the line has none: " + chunk.problem;
    // With 100 bytes in, a chunk at 0 or 200 is passed over and only one at 100 goes on.
    if (chunk.offset != next_offset())
        return std::nullopt;
    if (chunk.size != _order.image_size)
        return image + ": the line sends " + std::to_string(chunk.size) +
               " bytes, the order says " + std::to_string(_order.image_size);
    // Of 1000 bytes with 900 in, a piece of 100 fits and 101 is refused.
    if (chunk.bytes.empty() ||
        next_offset() + static_cast<std::int64_t>(chunk.bytes.size()) > _order.image_size)
        return image + ": a piece at " + std::to_string(chunk.offset) + " does not fit the image";
    _bytes += chunk.bytes;
    if (next_offset() < _order.image_size)
        return std::nullopt;
    return verify();
}

std::optional<std::string> ImageAssembly::verify() {
    const std::string found = sha256_hex(_bytes);
    if (found == _order.image_sha256) {
        _verified = true;
        return std::nullopt;
    }
    _bytes.clear();
    return "order " + _order.number + ": the image from the line has SHA-256 " + found +
           ", the order says " + _order.image_sha256 + "; it is asked for again";
}

}  // namespace qn708::line
