#include "flash/line_order_run.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "device/platform/stop_signals.hpp"
#include "device/platform/utf8_path.hpp"
#include "flash/order_options.hpp"
#include "line/client/released_order_cache.hpp"

namespace qn708::flash {

namespace {
constexpr auto kLineOrderWait = std::chrono::minutes(2);
}  // namespace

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
    std::atomic<bool> stopped = false;
    line::ReleasedOrderFetch::Waited waited;
    {
        const StopSignalWatch watch([&stopped] { stopped = true; });
        waited = fetch->wait(std::chrono::steady_clock::now() + kLineOrderWait,
                             [&stopped] { return stopped.load(); });
    }
    if (const auto* problem = std::get_if<std::string>(&waited))
        return "--line-order " + number + ": " + (stopped ? "stopped while waiting" : *problem);
    const auto& cached = std::get<line::CachedOrder>(waited);
    GivenSettings given;
    given.settings = options.settings;
    given.rate_given = options.rate_given;
    given.order_keys = options.line_order_keys;
    if (auto problem = take_order(utf8_text(cached.order_file), given, options))
        return problem;
    std::fprintf(stderr, "qn708-flash: order %s: image %s from the line's cache\n", number.c_str(),
                 options.settings.image.c_str());
    return std::nullopt;
}

}  // namespace qn708::flash
