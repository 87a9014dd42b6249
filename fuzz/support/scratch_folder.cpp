/*
 * Gives the fuzz targets files to work on, all inside one directory private to the process. The
 * first call to scratch_folder() creates it, later calls return the same path, and static
 * destruction removes it on a normal exit. A target empties or overwrites its files for each
 * input, because the directory outlives the single run.
 */
#include "support/scratch_folder.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace qn708::fuzz {

namespace {

struct Scratch {
    Scratch() {
        // In memory where there is room: the product writes its files atomically, and a
        // flush to a disk would cost more than the rest of an input's run.
        std::error_code ec;
        const std::filesystem::path memory = "/dev/shm";
        // With an error code, is_directory() answers false instead of throwing, so a system
        // without this mount falls back to the temporary directory.
        const auto base = std::filesystem::is_directory(memory, ec)
                              ? memory
                              : std::filesystem::temp_directory_path();
        std::string pattern = (base / "qn708-fuzz-XXXXXX").string();
        // mkdtemp() replaces the six X's in place, so the pattern must be a writable string and
        // holds the real path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no scratch folder for the fuzz target");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

}  // namespace

const std::filesystem::path& scratch_folder() {
    static const Scratch scratch;
    return scratch.path;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so a missing file and an empty one look
    // the same to the caller.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void empty_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    // A folder that does not exist yet gives an end iterator, so the loop simply does not run.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

}  // namespace qn708::fuzz
