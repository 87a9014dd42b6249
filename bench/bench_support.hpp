#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qn708::bench {

// Wire time of `bytes` bytes on an 8N1 line: 10 bits each.
inline double wire_seconds(std::uint64_t bytes, unsigned rate) {
    return static_cast<double>(bytes) * 10.0 / rate;
}

// Seconds of CPU (user + system) this process has used so far.
double process_cpu_seconds();
// Peak and current resident set size of this process, in KiB.
long peak_rss_kib();
long current_rss_kib();

// A scratch directory (working directory of the run) holding a deterministic image file.
class Scratch {
  public:
    explicit Scratch(std::uint64_t image_size);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& image() const { return _image; }
    const std::filesystem::path& dir() const { return _dir; }
    // Leaves the directory in place for a person to look at.
    void keep() { _keep = true; }

  private:
    std::filesystem::path _previous;
    std::filesystem::path _dir;
    std::string _image;
    bool _keep = false;
};

// Parses "1048576", "1M", "512K".
std::uint64_t parse_size(const std::string& text);

}  // namespace qn708::bench
