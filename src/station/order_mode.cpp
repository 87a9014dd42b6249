/*
 * Ties a production order to its file and its count-down, derives the settings from order and file
 * together, and reduces an image check to a problem or nothing.
 */
#include "station/order_mode.hpp"

namespace qn708 {

std::shared_ptr<OrderMode> OrderMode::open(const std::filesystem::path& file,
                                           const std::filesystem::path& logs_dir) {
    // The count-down is opened from the order, so the order is moved into the object only
    // afterwards; if either step throws, no OrderMode exists.
    auto order = read_order(file);
    auto countdown = OrderCountdown::open(order, logs_dir);
    return std::shared_ptr<OrderMode>(new OrderMode(file, std::move(order), std::move(countdown)));
}

OrderMode::OrderMode(std::filesystem::path file, ProductionOrder order,
                     std::unique_ptr<OrderCountdown> countdown)
    : _file(std::move(file)), _order(std::move(order)), _countdown(std::move(countdown)) {}

ProgrammingSettings OrderMode::settings() const {
    return run_settings(_order, _file);
}

std::optional<ImageCheck> OrderMode::image_problem(const std::filesystem::path& path) const {
    auto check = check_image(_order, path);
    if (std::holds_alternative<ImageMatches>(check))
        return std::nullopt;
    return check;
}

}  // namespace qn708
