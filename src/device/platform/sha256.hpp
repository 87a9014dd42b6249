#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qn708 {

// SHA-256 over bytes fed in pieces: OpenSSL on POSIX systems, the system's CNG on Windows.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    // Lower-case hex of the digest; ends the computation.
    std::string hex_digest();

  private:
    struct State;
    std::unique_ptr<State> _state;
};

// Lower-case hex of the SHA-256 of `bytes`, held whole.
inline std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return hash.hex_digest();
}

}  // namespace qn708
