/*
 * Appends bytes to a file through a descriptor opened with O_APPEND, and throws with the system's
 * error text when opening, writing or closing fails.
 */
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "device/platform/append_file.hpp"
#include "device/platform/utf8_path.hpp"

namespace qn708 {

void append_whole(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + utf8_text(path) + ": " + std::strerror(errno));
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write() that returns 0 sets no errno, so it is reported as a full disk.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close() can report a write error that was held back; an error from write() itself takes
    // precedence.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw std::runtime_error("cannot write " + utf8_text(path) + ": " + std::strerror(error));
}

std::string_view text_line_end() {
    return "\n";
}

}  // namespace qn708
