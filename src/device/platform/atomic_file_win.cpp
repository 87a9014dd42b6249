/*
 * Creates a new file beside the target, fills and flushes it, closes it and moves it over the
 * target in one call. Every failure after the creation deletes the temporary file and leaves the
 * target alone. Each step returns its error as text, and success returns an empty optional.
 */
#include <windows.h>
#include <algorithm>
#include <atomic>
#include <string>

#include "device/platform/atomic_file.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/platform/windows_handle.hpp"

namespace qn708 {

namespace {

// `error` is the GetLastError() of the failed call, read before anything else ran.
std::string reason(const std::string& what, const std::filesystem::path& path, DWORD error) {
    return windows_error_text(what + " " + utf8_text(path), error);
}

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary = path;
    temporary +=
        L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    return temporary;
}

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 const std::string& bytes) {
    std::filesystem::path temporary;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporary_beside(path);
        // Share mode 0 keeps others from opening the file while it is written; CREATE_NEW fails on
        // a taken name instead of reusing that file.
        raw = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = raw == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
        if (raw == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS)
            return reason("cannot create", temporary, error);
    }
    // Reached only when all 100 names were taken, since any other error has returned from inside
    // the loop; that is why the error can be named outright.
    if (raw == INVALID_HANDLE_VALUE)
        return reason("cannot create", temporary, ERROR_FILE_EXISTS);
    WindowsHandle file(raw);
    // Takes the failed call's error before closing and deleting can change it.
    const auto give_up = [&](const char* what) {
        const DWORD error = ::GetLastError();
        const std::string why = reason(what, temporary, error);
        file.close();
        ::DeleteFileW(temporary.c_str());
        return why;
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit length, so the contents go out in pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls, the last for 0.5 GiB.
        const DWORD piece =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        // A call that writes nothing counts as a failure, or the loop could run forever.
        if (!::WriteFile(file.get(), bytes.data() + done, piece, &written, nullptr) || written == 0)
            return give_up("cannot write");
        done += written;
    }
    if (!::FlushFileBuffers(file.get()))
        return give_up("cannot flush");
    // Closed before the move: a file held open with share mode 0 cannot be renamed.
    if (!file.close()) {
        const DWORD error = ::GetLastError();
        const std::string why = reason("cannot close", temporary, error);
        ::DeleteFileW(temporary.c_str());
        return why;
    }
    // Write-through makes the call return only once the move has reached the disk, so no separate
    // directory flush follows.
    if (!::MoveFileExW(temporary.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Read first, because building the text and deleting the file may overwrite it.
        const DWORD error = ::GetLastError();
        const std::string why = reason("cannot replace", path, error);
        ::DeleteFileW(temporary.c_str());
        return why;
    }
    return std::nullopt;
}

}  // namespace qn708
