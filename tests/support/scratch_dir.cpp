#include "scratch_dir.hpp"

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "run_as_user.hpp"

namespace qn708::testing {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qn708-test-XXXXXX").string();
    // mkdtemp() replaces the X characters in place, so `pattern` holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    _path = pattern;
    hand_over(_path);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    if (!_previous.empty())
        std::filesystem::current_path(_previous, ec);
    if (!_keep)
        std::filesystem::remove_all(_path, ec);
}

void ScratchDir::enter() {
    if (_previous.empty())
        _previous = std::filesystem::current_path();
    std::filesystem::current_path(_path);
}

std::filesystem::path ScratchDir::subdir(const std::string& name) const {
    const auto dir = _path / name;
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    hand_over(dir);
    return dir;
}

std::filesystem::path ScratchDir::write(const std::string& name, const std::string& text) const {
    const auto file = _path / name;
    {
        // The inner block closes the stream before the file's mode and owner change.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
    }
    ::chmod(file.c_str(), 0600);
    hand_over(file);
    return file;
}

}  // namespace qn708::testing
