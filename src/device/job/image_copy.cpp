#include "device/job/image_copy.hpp"

#include <atomic>
#include <fstream>
#include <future>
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

// The file's `size` bytes, in one buffer of that size (a 16 MiB image never takes 24 MiB
// while it is read); fewer when it has shrunk meanwhile, which the caller sees.
std::vector<std::uint8_t> read_all(const std::filesystem::path& path, std::uintmax_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read image " + utf8_text(path));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad())
        throw std::runtime_error("cannot read image " + utf8_text(path));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

struct Cached {
    FileVersion version;
    std::weak_ptr<const ImageCopy> copy;
    // Set while one job reads this version: the others wait for its copy instead of
    // reading their own.
    std::shared_future<SharedImage> loading;
    std::uint64_t load_id = 0;
};

std::mutex cache_mutex;
std::map<std::filesystem::path, Cached>& cache() {
    static std::map<std::filesystem::path, Cached> copies;
    return copies;
}

std::atomic<std::uint64_t> reads_done{0};
std::uint64_t last_load_id = 0;  // under cache_mutex

constexpr int kReadTries = 3;

struct ReadCopy {
    FileVersion version;
    SharedImage copy;
};

// The file read whole and hashed; a file changed while being read is read again.
ReadCopy read_copy(const std::filesystem::path& path, FileVersion before) {
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
        if (attempt > 0)
            before = version_of(path);
        auto copy = std::make_shared<ImageCopy>();
        copy->bytes = read_all(path, before.size);
        ++reads_done;
        if (version_of(path) != before || copy->bytes.size() != before.size)
            continue;  // written to while being read: take it again
        Sha256 sha;
        sha.update(copy->bytes);
        copy->sha256 = sha.hex_digest();
        return {before, std::move(copy)};
    }
    throw std::runtime_error("image " + utf8_text(path) + " keeps changing while being read");
}

// What a job finds under the lock: the copy itself, a load in flight to wait for, or the
// load it starts itself (its promise and id).
struct Lookup {
    SharedImage copy;
    std::shared_future<SharedImage> loading;
    std::unique_ptr<std::promise<SharedImage>> load;
    std::uint64_t load_id = 0;
};

Lookup look_up(const std::filesystem::path& key, const FileVersion& version) {
    std::lock_guard lock(cache_mutex);
    const auto found = cache().find(key);
    if (found != cache().end() && found->second.version == version) {
        if (auto shared = found->second.copy.lock())
            return {std::move(shared), {}, {}, 0};
        if (found->second.loading.valid())
            return {nullptr, found->second.loading, {}, 0};
    }
    Lookup started;
    started.load = std::make_unique<std::promise<SharedImage>>();
    started.load_id = ++last_load_id;
    cache()[key] = Cached{version, {}, started.load->get_future().share(), started.load_id};
    return started;
}

// Ends the load `load_id`: its copy (null when it failed) is kept for the jobs to come,
// unless a newer version's load took the entry meanwhile.
void load_done(const std::filesystem::path& key, std::uint64_t load_id, const ReadCopy* read) {
    std::lock_guard lock(cache_mutex);
    const auto found = cache().find(key);
    if (found != cache().end() && found->second.load_id == load_id) {
        if (read)
            found->second = Cached{read->version, read->copy, {}, 0};
        else
            cache().erase(found);
    }
    // Copies no job holds any more are forgotten as new ones come.
    std::erase_if(cache(), [](const auto& entry) {
        return entry.second.copy.expired() && !entry.second.loading.valid();
    });
}

}  // namespace

SharedImage load_image(const std::filesystem::path& path) {
    const auto key = std::filesystem::absolute(path);
    const FileVersion version = version_of(path);
    Lookup found = look_up(key, version);
    if (found.copy)
        return found.copy;
    if (found.loading.valid())
        return found.loading.get();  // rethrows the loading job's reason
    try {
        ReadCopy read = read_copy(path, version);
        load_done(key, found.load_id, &read);
        found.load->set_value(read.copy);
        return read.copy;
    } catch (...) {
        load_done(key, found.load_id, nullptr);
        found.load->set_exception(std::current_exception());
        throw;
    }
}

std::uint64_t image_reads() {
    return reads_done.load();
}

}  // namespace qn708
