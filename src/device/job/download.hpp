#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "device/job/base_action.hpp"
#include "device/job/image_copy.hpp"
#include "device/job/trans.hpp"
#include "device/job/watchdog.hpp"
#include "device/platform/deadline.hpp"
#include "device/serial/serial_port.hpp"

namespace qn708 {

// Time limits of a programming job; tests shorten them, the product keeps the defaults.
struct DownloadLimits {
    std::chrono::milliseconds erase_limit{30000};
    // Replaces the download watchdog's rate-derived length when set.
    std::optional<std::chrono::milliseconds> watchdog;
};

// Whether a QueryAlive answer says the board is still attached: "ac" within its first four
// bytes, undecodable bytes dropped.
bool is_alive_reply(std::span<const std::uint8_t> answer);

// Programs one board on one port: wait for the boot loader, optional erase, rate change,
// XMODEM-1K transfer, then reboot and finish, or in mass-production mode watch the board
// until it is removed. Runs on its own threads; create() returns with the worker running
// or with the job inert after a failure shown on its status line.
class Download final : public BaseAction {
  public:
    // `port`: the board's link; none is the serial port named by the options.
    static std::shared_ptr<Download> create(JobOptions options, DownloadLimits limits = {},
                                            std::unique_ptr<SerialLink> port = {});

    const std::string bin_path;
    const LineRate download_baudrate;
    // Watchdog length: 60,000,000 / rate + 30 seconds.
    const int timeout_seconds;

    void force_stop() override;

    // Private construction; use create().
    struct Key {
        explicit Key() = default;
    };
    Download(Key, JobOptions options, DownloadLimits limits, std::unique_ptr<SerialLink> port);

  private:
    void start();
    void do_download();
    void sync();
    int erase_flash();
    void write_flash();
    void reboot_device();
    void write_process_cb(int percent);
    void start_detect_disconnect();
    void unconnected();
    void timeout();
    void stop_port();
    // A failure of the board's attempt that leaves the job to the operator.
    void fail(FailureKind failure, std::string reason = {}) {
        end_attempt(JobOutcome::Failed, failure, false, std::move(reason));
    }
    // Ends the attempt whose transfer failed, as its way of failing says.
    void transfer_failed(const XmodemResult& transfer);

    // The board's attempt is on record once its boot loader answered. Reads the image for
    // this board; false (shown and recorded) when it is gone.
    bool begin_attempt();
    // Claims the board's unit values and makes `image` the board's own copy with them;
    // false (shown and recorded) when there are none for it.
    bool claim_units(SharedImage& image, std::string& unit_data);
    // Lets go of the copy the board was sent, once it was sent (or could not be).
    void release_board_copy();
    std::optional<AttemptFacts> attempt_facts() const override;

    DownloadLimits _limits;
    std::unique_ptr<SerialLink> _serial;
    std::unique_ptr<Trans> _trans;
    Watchdog timeout_timer;
    bool _is_connected = false;

    mutable std::mutex _attempt_mutex;
    bool _attempt_open = false;
    Stopwatch _attempt_time;
    SharedImage _image;       // the bytes this board is sent
    SharedImage _file_image;  // the image file's copy, shared with the other jobs
    std::size_t _image_size = 0;
    std::string _image_sha256;  // of the bytes sent
    std::string _file_sha256;
    std::string _unit_data;
    std::atomic<bool> _watchdog_armed{false};
};

}  // namespace qn708
