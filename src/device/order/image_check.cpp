/*
 * Hashes an image file and compares the result with the SHA-256 an order pins. digest_file()
 * throws when it cannot read the file; check_image() turns that into one of its outcomes, and
 * describe() words the outcome for people.
 */
#include "device/order/image_check.hpp"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "device/platform/sha256.hpp"
#include "device/platform/utf8_path.hpp"

namespace qn708 {

FileDigest digest_file(const std::filesystem::path& path) {
    const std::string name = utf8_text(path);
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status))
        throw std::runtime_error("image " + name + " not found");
    if (std::filesystem::is_directory(status))
        throw std::runtime_error("image " + name + " is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("image " + name + " cannot be read");
    Sha256 sha;
    FileDigest digest;
    // Reading in 64 KiB blocks keeps memory use the same for an image of any size. A file of 70000
    // bytes gives 65536 and then 4464; the short read ends the loop, but only after its bytes are
    // hashed and counted.
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        sha.update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), got));
        digest.size += got;
    }
    // Reaching the end sets eofbit and failbit as well, so only badbit tells a real read error.
    if (in.bad())
        throw std::runtime_error("image " + name + " cannot be read");
    digest.sha256 = sha.hex_digest();
    return digest;
}

ImageCheck check_image(const ProductionOrder& order, const std::filesystem::path& image) {
    FileDigest digest;
    try {
        digest = digest_file(image);
    } catch (const std::exception& e) {
        return ImageUnreadable{e.what()};
    }
    // The hash alone decides: pin.size is not compared.
    if (digest.sha256 != order.pin.sha256)
        return ImageMismatch{order.pin.sha256, digest.sha256};
    return ImageMatches{digest.size};
}

std::string describe(const ImageCheck& check, const std::string& image_text) {
    if (const auto* mismatch = std::get_if<ImageMismatch>(&check))
        return "image " + image_text + " does not match the order: expected SHA-256 " +
               mismatch->expected + ", found " + mismatch->found;
    if (const auto* unreadable = std::get_if<ImageUnreadable>(&check))
        return unreadable->reason;
    return "";
}

}  // namespace qn708
