#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qn708 {

// One version of an image file, read once: the bytes a board gets, with their size and
// SHA-256, so the production record always names exactly what was sent. Immutable, and
// shared by every job that programs the same file version.
struct ImageCopy {
    std::vector<std::uint8_t> bytes;
    std::string sha256;  // lower-case hex
};
using SharedImage = std::shared_ptr<const ImageCopy>;

// Nothing exists at the image path.
class ImageNotFound : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The image at `path`: the copy another job already holds when the file is unchanged (same
// size and modification time), else the file read anew. Jobs asking at once for a version
// being read wait for that one read. A file changed while being read is read again, so a
// copy never mixes two versions. Throws ImageNotFound when nothing is there,
// std::runtime_error when it cannot be read or keeps changing.
SharedImage load_image(const std::filesystem::path& path);

// How many times an image file was read whole since the process started.
std::uint64_t image_reads();

}  // namespace qn708
