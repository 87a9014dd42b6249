#pragma once

#include <gtest/gtest.h>
#include <atomic>

#include "bootsim/board.hpp"
#include "device/job/download.hpp"
#include "device/record/port_log.hpp"
#include "emulator.hpp"
#include "station/status/status_view.hpp"
#include "test_support.hpp"

namespace qn708::testing {

// One port with an emulated board, and everything a job reports: console, events, status
// line, finish notifications, port log.
class DownloadRun : public ::testing::Test {
  protected:
    DownloadRun() { write_file("image.fls", image); }
    ~DownloadRun() override {
        if (job) {
            job->force_stop();
            EXPECT_TRUE(job->wait_threads_ended(std::chrono::seconds(5)));
        }
    }

    JobOptions options() {
        JobOptions o;
        o.port_name = board->path();
        o.settings.rate = LineRate();
        o.settings.image = "image.fls";
        o.console = console;
        o.on_event = [this, show = show_on_status_line(status, o.stop_flag)](const JobEvent& e) {
            show(e);
            events.post(e);
            if (const auto* end = std::get_if<JobEnded>(&e); end && end->finished)
                ++notifications;
        };
        return o;
    }
    std::shared_ptr<Download> start(JobOptions o, DownloadLimits limits = {}) {
        job = Download::create(std::move(o), limits);
        return job;
    }
    // Plays a boot loader that waits: "C" every 20 ms until the job shows that it erases (the
    // first "C"s may fall into the handshake's discard, as on a real line).
    bool sync_until_erase(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const auto erasing = [](const RecordingStatusLine::Change& c) {
            return c.text == "正在擦除";
        };
        while (!status->wait_for(erasing, std::chrono::milliseconds(20))) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            board->send_raw("C");
        }
        return true;
    }
    std::string port_log() const { return read_file(port_log_path(board->path())); }
    bool received_image() const {
        const auto stats = board->stats();
        return !stats.images.empty() && holds_image(stats.images.back(), image);
    }

    TempWorkDir dir;
    std::string image = pattern_bytes(20000);
    std::unique_ptr<bootsim::Board> board = std::make_unique<bootsim::Board>();
    std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
    std::shared_ptr<RecordingStatusLine> status = std::make_shared<RecordingStatusLine>();
    // Jobs that ended finished (their JobEnded said so).
    std::atomic<int> notifications{0};
    RecordingEvents events;
    std::shared_ptr<Download> job;
};

}  // namespace qn708::testing
