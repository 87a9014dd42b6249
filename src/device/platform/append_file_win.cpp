#include <windows.h>
#include <stdexcept>
#include <string>

#include "device/platform/append_file.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/platform/windows_handle.hpp"

namespace qn708 {

namespace {
[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    const DWORD error = ::GetLastError();
    throw std::runtime_error(windows_error_text(std::string(what) + " " + utf8_text(path), error));
}

// Holds the whole file locked against every other writer that locks it (other threads,
// other processes), so a line goes in at the end in one piece.
class WholeFileLock {
  public:
    explicit WholeFileLock(HANDLE file) : _file(file) {
        _locked = ::LockFileEx(_file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &_range);
    }
    ~WholeFileLock() {
        if (_locked)
            ::UnlockFileEx(_file, 0, MAXDWORD, MAXDWORD, &_range);
    }
    WholeFileLock(const WholeFileLock&) = delete;
    WholeFileLock& operator=(const WholeFileLock&) = delete;
    bool locked() const { return _locked; }

  private:
    HANDLE _file;
    OVERLAPPED _range{};
    bool _locked = false;
};

}  // namespace

void append_whole(const std::filesystem::path& path, std::string_view bytes) {
    const WindowsHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        fail("cannot open", path);
    // An append-only handle alone is not enough: Wine, unlike Windows, lets two such writes
    // land at the same end.
    const WholeFileLock lock(file.get());
    if (!lock.locked())
        fail("cannot lock", path);
    LARGE_INTEGER end{};
    DWORD written = 0;
    if (!::SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END) ||
        !::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) ||
        written != bytes.size())
        fail("cannot write", path);
}

std::string_view text_line_end() {
    return "\r\n";
}

}  // namespace qn708
