#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "line/protocol/released_orders.hpp"

namespace qn708::line {

// A released order's image as it comes from the line servers, chunk after chunk
// (docs/line.md, "The catalogue and the image on the broker"): each chunk must be the next one
// of this order's image, of the size the catalogue says; the whole is checked against the
// order's SHA-256 before anyone may use it.
class ImageAssembly {
  public:
    explicit ImageAssembly(CatalogueEntry order);

    const CatalogueEntry& order() const { return _order; }
    // Where the next chunk starts: what to ask the servers for.
    std::int64_t next_offset() const { return static_cast<std::int64_t>(_bytes.size()); }
    // Every byte is in and the whole has the order's SHA-256.
    bool complete() const { return _verified; }

    // Takes `chunk` when it is this order's next one. A chunk of another order or image, or
    // one already taken, is left (nothing: the servers may answer twice); the reason when the
    // chunk is wrong for this image (another size, past its end), when a server says it has
    // no such image, or when the whole does not have the order's SHA-256 (the bytes are then
    // dropped, to be asked again from the start).
    std::optional<std::string> take(const ImageChunk& chunk);

    // The image, once complete().
    const std::string& bytes() const { return _bytes; }

  private:
    std::optional<std::string> verify();

    const CatalogueEntry _order;
    std::string _bytes;
    bool _verified = false;
};

}  // namespace qn708::line
