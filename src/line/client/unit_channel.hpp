#pragma once

#include <string>
#include <utility>
#include <vector>

#include "line/protocol/unit_blocks.hpp"

namespace qn708::line {

// What a station's connection to the broker carries for an order's board indices
// (LineUnitSource): its block requests and returns until answered, and the server's answers.
// The publisher's one connection carries it, as the broker knows one connection per login.
class UnitChannel {
  public:
    using Message = std::pair<std::string, std::string>;  // topic, payload
    virtual ~UnitChannel() = default;
    // What waits for an answer; asked on the connection's thread after each connect, when
    // told it is due and every few seconds.
    virtual std::vector<Message> outstanding() = 0;
    // An answer on the station's unit-blocks topic, checked; on the connection's thread.
    virtual void answered(const UnitBlockAnswer& answer) = 0;
};

}  // namespace qn708::line
