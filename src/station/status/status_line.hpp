#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace qn708 {

// Status-line colours; an empty colour with an empty text is the cleared line.
inline constexpr const char* kRed = "red";
inline constexpr const char* kYellow = "yellow";
inline constexpr const char* kGreen = "green";

// Set once a job's queued UI changes must no longer be applied (the operator stopped it).
using DropFlag = std::shared_ptr<const std::atomic<bool>>;

// One port's status line, owned by the station. set() may be called from any thread; the
// owner applies the changes on its UI thread in call order, skipping every change whose
// `dropped` flag is set by the time it would be applied.
class StatusLine {
  public:
    virtual ~StatusLine() = default;
    virtual void set(const std::string& text, const std::string& colour, DropFlag dropped) = 0;
};

}  // namespace qn708
