#pragma once

// "Program exactly N": how many boards of an order are programmed, kept on disk in
// Logs/order_<number>.count beside the production records, so a crash or a restart goes on
// where it stopped.
//
// How the station uses it: open() it when the order is chosen (its OrderError, e.g. a count
// file of another order, is shown and the order is not run). Before starting a board on a
// port, try_claim(); false means the target is reached or every remaining board is already
// being programmed on another port: start nothing there (and try again when another port's
// board ends, while !complete()). When that board's attempt ends, release() once with
// board_count(ended) == BoardCount::Programmed; a job that ends without an attempt
// (stopped, port not opened) releases with false. set_listener() hears each change on the
// thread that made it: queue it to the UI to show "剩余 N" (remaining()).

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/order/production_order.hpp"

namespace qn708 {

struct CountdownState {
    std::string number;
    unsigned target = 0;
    unsigned programmed = 0;
    unsigned in_flight = 0;  // claimed boards whose attempt has not ended
    unsigned remaining() const { return programmed >= target ? 0 : target - programmed; }
};

class OrderCountdown {
  public:
    // The count of `order` in `logs_dir` (created when missing). A missing count file starts at
    // 0 and is written at once, so a directory that cannot take it is found before any board.
    // Throws OrderError when the file cannot be read, is not a count file, or belongs to
    // another order number or target (it is left as it is, never reused), or cannot be written.
    static std::unique_ptr<OrderCountdown> open(const ProductionOrder& order,
                                                const std::filesystem::path& logs_dir = "Logs");

    // Logs/order_<order_file_part(number)>.count
    static std::filesystem::path file_for(const std::string& number,
                                          const std::filesystem::path& logs_dir = "Logs");
    // The target the count file of `number` in `logs_dir` holds; nothing when there is no such
    // file, it cannot be read, is not a count file or counts another number.
    static std::optional<unsigned> target_in(const std::string& number,
                                             const std::filesystem::path& logs_dir);

    // Takes one board of the target for a port about to start one: true while programmed plus
    // boards in flight stay within the target. Any thread.
    bool try_claim();
    // The claimed board's attempt ended; `programmed` adds it to the count, which is written
    // to the file before this returns. The reason when the file could not be written (the
    // count stands in memory and is written with the next change). Any thread.
    [[nodiscard]] std::optional<std::string> release(bool programmed);

    CountdownState state() const;
    unsigned remaining() const;
    bool complete() const;
    const std::filesystem::path& file() const { return _file; }

    // Hears every change (claim, release) with the state after it, in order, on the thread
    // that made it. It may read the countdown but must not claim or release.
    using Listener = std::function<void(const CountdownState&)>;
    void set_listener(Listener listener);

    OrderCountdown(const OrderCountdown&) = delete;
    OrderCountdown& operator=(const OrderCountdown&) = delete;

  private:
    OrderCountdown(std::filesystem::path file, CountdownState state);
    std::optional<std::string> save(const CountdownState& state);
    void tell(const CountdownState& state);

    const std::filesystem::path _file;
    // Changes and their telling run one at a time, so the listener hears them in order.
    std::mutex _change_mutex;
    mutable std::mutex _state_mutex;
    CountdownState _state;
    std::mutex _listener_mutex;
    Listener _listener;
};

}  // namespace qn708
