#pragma once

#include "bootsim/unique_fd.hpp"

namespace qn708::bootsim {

// Lets any thread wake the boot loader thread out of poll(): to stop it, or because a knob
// changed and its next deadline must be worked out again.
class WakeEvent {
  public:
    WakeEvent();
    int fd() const { return _fd.get(); }
    void signal();
    void drain();

  private:
    UniqueFd _fd;
};

}  // namespace qn708::bootsim
