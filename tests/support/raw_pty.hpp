#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qn708::testing {

// A bare pseudo-terminal for port-level tests: the test plays the far end on the master.
class RawPty {
  public:
    RawPty();
    ~RawPty();
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;

    const std::string& path() const { return _path; }
    void write(const std::string& bytes);
    // Reads until `size` bytes arrived or `timeout` passed.
    std::string read(std::size_t size, std::chrono::milliseconds timeout);
    // The rate the port side last set.
    unsigned rate() const;
    // Pulls the adapter: every port operation on the other side fails from now on.
    void close_master();

  private:
    int _master = -1;
    int _slave = -1;
    std::string _path;
};

}  // namespace qn708::testing
