#pragma once

#include <ostream>

#include "flash/reporter.hpp"

namespace qn708::flash {

// One JSON object per line for each event: {"port","slot","state","percent","elapsed","error"},
// and "reason" after "error" when the job said why its board failed;
// flushed at once so a reading program sees it as it happens.
class JsonReporter final : public Reporter {
  public:
    explicit JsonReporter(std::ostream& out) : _out(out) {}
    void changed(const PortEvent& event) override;

  private:
    std::ostream& _out;
};

}  // namespace qn708::flash
