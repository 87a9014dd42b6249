#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/event/job_event.hpp"
#include "device/record/console.hpp"
#include "station/status/status_line.hpp"

namespace qn708::testing {

// Runs the test inside a fresh temporary working directory ("Logs" and "config.json" are
// relative to it) and goes back on destruction.
class TempWorkDir {
  public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;
    const std::filesystem::path& path() const { return _path; }

  private:
    std::filesystem::path _previous;
    std::filesystem::path _path;
};

std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// Deterministic pseudo-random bytes.
std::string pattern_bytes(std::size_t size, unsigned seed = 1);

// Keeps everything a job prints.
class RecordingConsole final : public Console {
  public:
    void write(std::string_view text) override;
    std::string text() const;
    bool wait_for_text(const std::string& needle, std::chrono::milliseconds timeout) const;
    std::vector<std::string> lines() const;

  private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _cv;
    std::string _text;
};

// A status line applied at once on the caller's thread, keeping the history of changes.
class RecordingStatusLine final : public StatusLine {
  public:
    struct Change {
        std::string text;
        std::string colour;
    };
    void set(const std::string& text, const std::string& colour, DropFlag dropped) override;
    std::vector<Change> history() const;
    Change last() const;
    bool wait_for(const std::function<bool(const Change&)>& condition,
                  std::chrono::milliseconds timeout) const;
    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const;

  private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _cv;
    std::vector<Change> _history;
};

// Keeps every event a job publishes, in order.
class RecordingEvents {
  public:
    void post(const JobEvent& event);
    void clear();
    // A listener that keeps the events here.
    JobListener listener();
    std::vector<JobEvent> all() const;
    // The attempt's outcome, once published.
    std::optional<AttemptEnded> outcome() const;
    bool wait_for(const std::function<bool(const std::vector<JobEvent>&)>& condition,
                  std::chrono::milliseconds timeout) const;
    // Waits for the job's last event.
    bool wait_for_end(std::chrono::milliseconds timeout) const;

  private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _cv;
    std::vector<JobEvent> _events;
};

// Whether the port can be opened right now (no job or other program holds it).
bool port_is_free(const std::string& path);

// Waits until `condition` is true or `timeout` passes, checking every millisecond.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace qn708::testing
