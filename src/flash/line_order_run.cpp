/*
 * Carries an order released on the line through a station's run. It waits for the order and its
 * image, turns them into options, then fills the run's services with the line's places and the
 * callbacks that report on them. The order must be in the options before the places are taken,
 * since that step dereferences it. The fetch object stays in use after the wait, because the run
 * reads the order's state through it and hears of changes from it. At the end, unused places go
 * back to the line and a summary is printed.
 */
#include "flash/line_order_run.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "device/platform/stop_signals.hpp"
#include "device/platform/utf8_path.hpp"
#include "flash/error_lines.hpp"
#include "flash/order_options.hpp"
#include "line/client/released_order_cache.hpp"
#include "line/report/order_end_words.hpp"
#include "line/report/unit_source_choice.hpp"

namespace qn708::flash {

namespace {
constexpr auto kLineOrderWait = std::chrono::minutes(2);
constexpr auto kReturnWait = std::chrono::seconds(2);

// "order WO-7: 工单已被撤销 (revoked on the line); no further board starts"
void say_order_ended(const std::string& number, line::ReleasedState state) {
    say_on_stderr("qn708-flash: order " + number + ": " + std::string(order_end_words(state)) +
                  " (" + std::string(line::released_state_name(state)) +
                  " on the line); no further board starts");
}

}  // namespace

// Returns the problem as text, or nothing once `options` holds the order. `fetch` is handed to the
// caller because the later steps need it alive.
std::optional<std::string> take_line_order(std::shared_ptr<line::LinePublisher> line,
                                           FlashOptions& options,
                                           std::unique_ptr<line::ReleasedOrderFetch>& fetch) {
    const std::string number = options.line_order;
    try {
        fetch = std::make_unique<line::ReleasedOrderFetch>(
            line, number, line::released_orders_dir("Logs", options.station));
    } catch (const std::exception& e) {
        return "--line-order " + number + ": " + e.what();
    }
    std::fprintf(stderr, "qn708-flash: order %s: waiting for it from the line\n", number.c_str());
    // Declared before the watch, whose callback writes to it, so that it outlives the watch;
    // atomic because that write may interrupt the wait at any moment.
    std::atomic<bool> stopped = false;
    line::ReleasedOrderFetch::Waited waited;
    {
        // The inner block ends the watch with the wait, so this handler does not linger into the
        // run.
        const StopSignalWatch watch([&stopped] { stopped = true; });
        waited = fetch->wait(std::chrono::steady_clock::now() + kLineOrderWait,
                             [&stopped] { return stopped.load(); });
    }
    // The result holds either a text or the order. A stop request replaces the fetch's own text,
    // so the operator reads the real cause.
    if (const auto* problem = std::get_if<std::string>(&waited))
        return "--line-order " + number + ": " + (stopped ? "stopped while waiting" : *problem);
    // Refers into `waited`, which is why that is declared outside the block above.
    const auto& cached = std::get<line::CachedOrder>(waited);
    GivenSettings given;
    given.settings = options.settings;
    given.rate_given = options.rate_given;
    given.order_keys = options.line_order_keys;
    if (auto problem =
            take_order(utf8_text(cached.order_file), given, options, utf8_text(cached.image_file)))
        return problem;
    std::fprintf(stderr, "qn708-flash: order %s: image %s from the line's cache\n", number.c_str(),
                 options.settings.image.c_str());
    return std::nullopt;
}

// Fills `services` for an order counted by the line. Failing to open the local tally is only
// reported, but failing to get places is returned as a problem, as they decide whether a board
// starts.
std::optional<std::string> take_line_places(std::shared_ptr<line::LinePublisher> line,
                                            const FlashOptions& options, RunServices& services,
                                            std::shared_ptr<line::LineUnitSource>& places) {
    const ProductionOrder& order = *options.order;
    try {
        // When this throws, the assignment does not happen and `tally` keeps its earlier value,
        // null by default.
        services.tally = OrderCountdown::open(order);
    } catch (const OrderError& e) {
        // Only a tally: the line counts the order, whatever the file says.
        say_on_stderr("qn708-flash: order " + order.number + ": " + e.what() +
                      "; the line counts the order, this station keeps no tally of it");
    }
    try {
        // An order without per-board data passes empty unit values, since it still needs places.
        places = choose_line_places(
            order, options.unit_values ? *options.unit_values : UnitValues{}, "Logs",
            std::move(line), static_cast<unsigned>(options.ports.size()));
    } catch (const OrderError& e) {
        return std::string(e.what());
    }
    // Shared with the caller, so the places the run drew on are the same ones settled at the end.
    services.units = places;
    services.on_count_not_written = [](const std::string& reason) {
        say_on_stderr("qn708-flash: order count not written: " + reason);
    };
    // The number is copied into the callback, which then does not depend on `options` staying
    // alive.
    services.on_order_ended = [number = order.number](line::ReleasedState state) {
        say_order_ended(number, state);
    };
    return std::nullopt;
}

// The callback holds `fetch` by reference, so `fetch` must outlive `services` and every copy of
// it, including the one a run keeps.
void follow_order_state(line::ReleasedOrderFetch& fetch, RunServices& services) {
    services.order_state = [&fetch] { return fetch.state(); };
}

void hear_order_news(line::ReleasedOrderFetch& fetch, std::function<void()> news) {
    // Registered before the call below: the other way round, a change between the two would reach
    // nobody. The price is that one change may be announced twice, so `news` must bear repeated
    // calls. It is copied here, not moved, because it is still called afterwards.
    fetch.set_change_listener(news);
    // The catalogue came before: an end heard meanwhile is not missed.
    news();
}

void finish_line_places(const FlashOptions& options, line::LineUnitSource& places) {
    // Comes before the book is read, so that the summary shows the standing after the return. A
    // failed return is reported and the summary still follows.
    if (const auto problem = places.return_unused(kReturnWait))
        say_on_stderr("qn708-flash: " + *problem);
    const line::UnitBlockBook book = places.book();
    // Holds while the line still has places to give. With the line used up and 3 left here, it
    // becomes "3 place(s) left here, the line's others taken".
    std::string standing = "its places on the line are not all taken yet";
    if (book.used_up && book.left() == 0)
        standing = "its places on the line are used up";
    else if (book.used_up)
        standing = std::to_string(book.left()) + " place(s) left here, the line's others taken";
    std::fprintf(stderr,
                 "qn708-flash: order %s: %lld board(s) programmed on this station of the "
                 "line's %llu; %s\n",
                 options.order->number.c_str(), static_cast<long long>(book.programmed),
                 static_cast<unsigned long long>(options.order->count), standing.c_str());
}

}  // namespace qn708::flash
