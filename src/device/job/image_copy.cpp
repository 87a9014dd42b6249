/*
 * Loads image files into memory and lets jobs that use the same file version share one copy.
 * load_image stamps the file, looks for a live copy with an equal stamp, and otherwise reads the
 * file, stamps it again and hashes it. The cache holds weak pointers only, so the callers own the
 * bytes, which go away with the last holder. One mutex guards the map; it is held for lookup and
 * insertion, not while reading or hashing.
 */
#include "device/job/image_copy.hpp"

#include <fstream>
#include <map>
#include <mutex>

#include "device/platform/sha256.hpp"
#include "device/platform/utf8_path.hpp"

namespace qn708 {

namespace {

struct FileVersion {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const FileVersion&) const = default;
};

FileVersion version_of(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        throw ImageNotFound("image " + utf8_text(path) + " not found");
    if (std::filesystem::is_directory(status))
        throw std::runtime_error("image " + utf8_text(path) + " is a directory");
    FileVersion version;
    version.size = std::filesystem::file_size(path, ec);
    // A successful file_size clears ec, so the single check below covers both calls.
    if (!ec)
        version.modified = std::filesystem::last_write_time(path, ec);
    if (ec)
        throw std::runtime_error("cannot read image " + utf8_text(path) + ": " + ec.message());
    return version;
}

std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read image " + utf8_text(path));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("cannot read image " + utf8_text(path));
    return bytes;
}

struct Cached {
    FileVersion version;
    std::weak_ptr<const ImageCopy> copy;
};

std::mutex cache_mutex;
std::map<std::filesystem::path, Cached>& cache() {
    static std::map<std::filesystem::path, Cached> copies;
    return copies;
}

constexpr int kReadTries = 3;

}  // namespace

SharedImage load_image(const std::filesystem::path& path) {
    // Made absolute so that a relative and a full spelling of one path share an entry.
    const auto key = std::filesystem::absolute(path);
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
        const FileVersion before = version_of(path);
        {
            std::lock_guard lock(cache_mutex);
            const auto found = cache().find(key);
            if (found != cache().end() && found->second.version == before) {
                // An entry can outlive its copy; lock() then gives null and the file is read
                // again.
                if (auto shared = found->second.copy.lock())
                    return shared;
            }
        }
        auto copy = std::make_shared<ImageCopy>();
        copy->bytes = read_all(path);
        // A stamp of 4096 bytes with only 4000 read, for example, uses up one of the three tries.
        if (version_of(path) != before || copy->bytes.size() != before.size)
            continue;  // written to while being read: take it again
        Sha256 sha;
        sha.update(copy->bytes);
        copy->sha256 = sha.hex_digest();
        SharedImage shared = std::move(copy);
        // Two jobs that both missed the cache may each arrive with a copy; the later replaces the
        // entry, and both copies stay valid for their holders.
        std::lock_guard lock(cache_mutex);
        // Copies no job holds any more are forgotten as new ones come.
        std::erase_if(cache(), [](const auto& entry) { return entry.second.copy.expired(); });
        cache()[key] = Cached{before, shared};
        return shared;
    }
    throw std::runtime_error("image " + utf8_text(path) + " keeps changing while being read");
}

}  // namespace qn708
