#pragma once

#include <filesystem>
#include <string>

namespace qn708::testing {

// A fresh directory under the system's temporary directory, owned by the server user (so a
// broker or database run by it can work inside), removed with everything in it on destruction.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return _path; }
    // A subdirectory, made and handed to the server user.
    std::filesystem::path subdir(const std::string& name) const;
    // Writes the file with owner-only permissions and hands it to the server user.
    std::filesystem::path write(const std::string& name, const std::string& text) const;
    // Makes it the working directory of the process until it is removed; the one before is
    // then restored.
    void enter();
    // Leaves the directory in place for a person to look at.
    void keep() { _keep = true; }

  private:
    std::filesystem::path _path;
    std::filesystem::path _previous;  // the working directory before enter()
    bool _keep = false;
};

}  // namespace qn708::testing
