#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qn708 {

// Where a job's diagnostic console lines and its INFO-and-above log echo go. The station
// keeps standard output; a headless caller may drop them or send them elsewhere.
class Console {
  public:
    virtual ~Console() = default;
    // Writes `text` as given (no line break added); whole calls never interleave.
    virtual void write(std::string_view text) = 0;
    void line(std::string_view text);
};

// Writes to a C stream and flushes after every call, so nothing is lost if the process ends.
class StreamConsole final : public Console {
  public:
    explicit StreamConsole(std::FILE* stream) : _stream(stream) {}
    void write(std::string_view text) override;

  private:
    std::FILE* _stream;
    std::mutex _mutex;
};

class NullConsole final : public Console {
  public:
    void write(std::string_view) override {}
};

// The process's standard output console (the default for every job).
std::shared_ptr<Console> stdout_console();

}  // namespace qn708
