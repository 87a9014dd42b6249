#include "station/order_mode.hpp"

#include "line/report/unit_source_choice.hpp"

namespace qn708 {

std::shared_ptr<OrderMode> OrderMode::open(const std::filesystem::path& file,
                                           const std::filesystem::path& logs_dir,
                                           std::shared_ptr<line::LinePublisher> line,
                                           const TrustedOrderKeys& keys) {
    auto order = read_trusted_order(file, keys);
    auto values = std::make_shared<const UnitValues>(order_unit_values(order, file));
    auto units = choose_unit_source(order, *values, logs_dir, std::move(line));
    auto countdown = OrderCountdown::open(order, logs_dir);
    std::shared_ptr<OrderMode> mode(new OrderMode(file, std::move(order), std::move(countdown)));
    if (units) {
        mode->_unit_values = std::move(values);
        mode->_units = std::move(units);
    }
    return mode;
}

bool OrderMode::units_used_up() const {
    return _units && _units->standing().left == std::uint64_t{0};
}

std::string OrderMode::next_units() const {
    if (!_units)
        return "";
    const auto next = _units->standing().next;
    return next ? unit_data_text(_unit_values->values_of(*next)) : "";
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
