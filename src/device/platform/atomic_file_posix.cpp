/*
 * Writes the new contents to a temporary file next to the target, then renames it over the target,
 * so that a reader opening the path meets one complete version. The order matters: create, copy
 * the mode, write, fsync, close, rename, and last flush the directory. Any failure up to and
 * including the rename unlinks the temporary file and leaves the target as it was. Descriptor owns
 * the open file throughout, so an early return cannot leak it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "device/platform/atomic_file.hpp"

namespace qn708 {

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    // False when closing reported an error (a delayed write failure).
    bool close() {
        if (_fd < 0)
            return true;
        // The number is forgotten whatever close() returned: a second close, from the destructor,
        // could hit a file that another thread has since opened under the same number.
        const int result = ::close(_fd);
        _fd = -1;
        return result == 0;
    }

  private:
    int _fd;
};

std::string reason(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// A name of our own beside the target: O_EXCL below refuses one that is taken.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
    // The process id separates processes and the counter separates calls within one: for cfg.bin
    // in process 412 the names run cfg.bin.tmp-412-0, cfg.bin.tmp-412-1.
    static std::atomic<unsigned> counter{0};
    return std::filesystem::path(path.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++));
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write() may take only part: with 10 bytes and 4 taken, the next round starts at offset
        // 4. Empty contents need no call and succeed.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The rename itself is made durable by flushing the directory that holds both names.
void sync_directory(const std::filesystem::path& path) {
    // A bare file name has an empty parent, which open() would refuse, hence ".".
    const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 const std::string& bytes) {
    std::filesystem::path temporary;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temporary = temporary_beside(path);
        // Mode 0666 less the umask, as any new file; an existing file's mode is copied below.
        raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a taken name is worth another try; any other error would come back each time.
        if (raw < 0 && errno != EEXIST)
            return reason("cannot create", temporary);
    }
    if (raw < 0)
        return reason("cannot create", temporary);
    Descriptor fd(raw);
    const auto give_up = [&](const std::string& why) {
        fd.close();
        ::unlink(temporary.c_str());
        return why;
    };
    struct stat existing {};
    // The mode is set before the rename, so the target never shows up with the wrong one. The mask
    // drops the file type: 0100640 becomes 0640.
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd.get(), existing.st_mode & 07777);
    // reason() runs as the argument, before give_up() closes and unlinks, so it still sees the
    // errno of the write.
    if (!write_all(fd.get(), bytes))
        return give_up(reason("cannot write", temporary));
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0)
        return give_up(reason("cannot flush", temporary));
    if (!fd.close()) {
        ::unlink(temporary.c_str());
        return reason("cannot close", temporary);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = reason("cannot replace", path);
        ::unlink(temporary.c_str());
        return why;
    }
    sync_directory(path);
    return std::nullopt;
}

}  // namespace qn708
