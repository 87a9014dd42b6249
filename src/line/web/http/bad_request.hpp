#pragma once

#include <stdexcept>

namespace qn708::line::web {

// A request the server will not carry out as asked; the message says why and is shown to
// the client (answered with 400).
class BadRequest : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace qn708::line::web
