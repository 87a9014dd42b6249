#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "flash/reporter.hpp"

namespace qn708::flash {

// Plain lines for a log file or a pipe: one when a port's state changes, and while
// programming at most one per 10 % of progress.
class PlainReporter final : public Reporter {
  public:
    explicit PlainReporter(std::ostream& out) : _out(out) {}
    void changed(const PortEvent& event) override;
    void finished(std::span<const PortTally> tallies) override;

  private:
    struct Shown {
        PortState state;
        int tenths;
        std::optional<std::string> reason;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    std::ostream& _out;
    std::map<std::string, Shown> _shown;
};

// "port: 3 programmed, 1 failed, 0 stopped" for each port, then the run's
// "total: ..." line.
void write_tallies(std::ostream& out, std::span<const PortTally> tallies);

}  // namespace qn708::flash
