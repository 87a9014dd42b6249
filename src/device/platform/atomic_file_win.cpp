#include <windows.h>
#include <atomic>
#include <string>

#include "atomic_file.hpp"

namespace qn708 {

namespace {

// Temporary names unique within the process too: two threads may replace files at once.
std::atomic<unsigned> temporary_files{0};

std::string error_text(const char* what) {
    return std::string(what) + " (error " + std::to_string(::GetLastError()) + ")";
}

// Closes the handle and removes the temporary file unless it was committed.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::wstring path) : _path(std::move(path)) {
        _handle = ::CreateFileW(_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~TemporaryFile() {
        close();
        if (!_committed)
            ::DeleteFileW(_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    HANDLE handle() const { return _handle; }
    const std::wstring& path() const { return _path; }
    void close() {
        if (_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(_handle);
        _handle = INVALID_HANDLE_VALUE;
    }
    void committed() { _committed = true; }

  private:
    std::wstring _path;
    HANDLE _handle = INVALID_HANDLE_VALUE;
    bool _committed = false;
};

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 const std::string& bytes) {
    TemporaryFile temporary(path.wstring() + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(++temporary_files));
    if (temporary.handle() == INVALID_HANDLE_VALUE)
        return error_text("cannot create a temporary file");
    DWORD written = 0;
    if (!::WriteFile(temporary.handle(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) ||
        written != bytes.size())
        return error_text("cannot write");
    // On disk before the rename, so a crash leaves the old file or the whole new one.
    if (!::FlushFileBuffers(temporary.handle()))
        return error_text("cannot write");
    temporary.close();
    if (!::MoveFileExW(temporary.path().c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return error_text("cannot replace the file");
    temporary.committed();
    return std::nullopt;
}

}  // namespace qn708
