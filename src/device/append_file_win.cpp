/*
 * Appends bytes to a file through the Win32 API. The file is opened and closed within each call,
 * and FileHandle closes it on the throwing paths too.
 */
#include <windows.h>
#include <stdexcept>
#include <string>

#include "append_file.hpp"
#include "utf8_path.hpp"

namespace qn708 {

namespace {
// Sole owner of a handle; a copy would close it a second time.
class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : _handle(handle) {}
    ~FileHandle() {
        // CreateFileW reports failure with this value, not null, and there is then nothing to
        // close.
        if (_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(_handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return _handle; }

  private:
    HANDLE _handle;
};
}  // namespace

// Creates a missing file, but not its directory. The share flags let others read, write, rename or
// delete the file meanwhile.
void append_whole(const std::filesystem::path& path, std::string_view bytes) {
    // Append-only access makes every write land at the end of the file, as O_APPEND does.
    const FileHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open " + utf8_text(path) + " (error " +
                                 std::to_string(::GetLastError()) + ")");
    }
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) ||
        written != bytes.size()) {
        throw std::runtime_error("cannot write " + utf8_text(path) + " (error " +
                                 std::to_string(::GetLastError()) + ")");
    }
}

std::string_view text_line_end() {
    return "\r\n";
}

}  // namespace qn708
