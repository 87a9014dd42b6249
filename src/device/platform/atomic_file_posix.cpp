#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "atomic_file.hpp"

namespace qn708 {

namespace {

// Temporary names unique within the process too: two threads may replace files at once.
std::atomic<unsigned> temporary_files{0};

// Closes the descriptor and removes the temporary file unless it was committed.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : _path(std::move(path)) {
        _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~TemporaryFile() {
        if (_fd >= 0)
            ::close(_fd);
        if (!_committed)
            ::unlink(_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return _fd; }
    const std::string& path() const { return _path; }
    // Closes the descriptor; errno tells why on failure.
    bool close() {
        const int fd = _fd;
        _fd = -1;
        return ::close(fd) == 0;
    }
    void committed() { _committed = true; }

  private:
    std::string _path;
    int _fd = -1;
    bool _committed = false;
};

std::string error_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 const std::string& bytes) {
    const std::string target = path.string();
    TemporaryFile temporary(target + ".tmp-" + std::to_string(::getpid()) + "-" +
                            std::to_string(++temporary_files));
    if (temporary.fd() < 0)
        return error_text("cannot create a temporary file");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(temporary.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? error_text("cannot write") : std::string("cannot write: disk full");
        done += static_cast<std::size_t>(n);
    }
    // On disk before the rename, so a crash leaves the old file or the whole new one.
    if (::fsync(temporary.fd()) != 0)
        return error_text("cannot write");
    if (!temporary.close())
        return error_text("cannot write");
    if (::rename(temporary.path().c_str(), target.c_str()) != 0)
        return error_text("cannot replace the file");
    temporary.committed();
    return std::nullopt;
}

}  // namespace qn708
