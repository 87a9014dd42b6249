#pragma once

#include <stdexcept>
#include <string>

namespace qn708 {

// A port operation failed: open refused, adapter gone, or the port was closed by a stop.
class SerialError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A write did not complete within its time limit.
class SerialTimeout : public SerialError {
  public:
    using SerialError::SerialError;
};

}  // namespace qn708
