/*
 * Builds the order the station works on and answers questions about it. Both factories read the
 * order against the keys first, then derive its unit values, choose where board indices come from
 * and open the countdown; a throw on the way leaves no half-built object. An order file keeps its
 * count in the logs directory, while a released order takes its places through a gate that can
 * also ask for its state on the line. Later calls read that state from _fetch, which is null for
 * an order file.
 */
#include "station/order_mode.hpp"

#include <system_error>

#include "device/platform/utf8_path.hpp"
#include "line/report/unit_source_choice.hpp"
#include "station/released_order_gate.hpp"

namespace qn708 {

std::shared_ptr<OrderMode> OrderMode::open(const std::filesystem::path& file,
                                           const std::filesystem::path& logs_dir,
                                           std::shared_ptr<line::LinePublisher> line,
                                           const TrustedOrderKeys& keys) {
    auto order = read_trusted_order(file, keys);
    auto values = std::make_shared<const UnitValues>(order_unit_values(order, file));
    auto units = choose_unit_source(order, *values, logs_dir, std::move(line));
    // Looked up before OrderCountdown::open(), which makes a missing file and would turn the
    // answer into yes. This overload reports an error instead of throwing; a failed lookup counts
    // as not there.
    std::error_code error;
    const bool count_file_was_there =
        std::filesystem::exists(OrderCountdown::file_for(order.number, logs_dir), error);
    auto countdown = OrderCountdown::open(order, logs_dir);
    std::shared_ptr<OrderMode> mode(new OrderMode(file, std::move(order), std::move(countdown)));
    mode->_count_file_was_there = count_file_was_there;
    if (units) {
        mode->_unit_values = std::move(values);
        mode->_units = std::move(units);
    }
    return mode;
}

std::shared_ptr<OrderMode> OrderMode::open_released(std::shared_ptr<line::ReleasedOrderFetch> fetch,
                                                    const line::CachedOrder& cached,
                                                    const std::filesystem::path& logs_dir,
                                                    std::shared_ptr<line::LinePublisher> line,
                                                    const TrustedOrderKeys& keys, unsigned ports) {
    auto order = read_trusted_order(cached.order_file, keys);
    auto values = std::make_shared<const UnitValues>(order_unit_values(order, cached.order_file));
    std::shared_ptr<line::LineUnitSource> places =
        choose_line_places(order, *values, logs_dir, std::move(line), ports);
    // The station's count file of the order is not the count: it stays beside the cached
    // order, a tally nobody decides by.
    auto countdown = OrderCountdown::open(order, cached.order_file.parent_path());
    std::shared_ptr<OrderMode> mode(
        new OrderMode(cached.order_file, std::move(order), std::move(countdown)));
    mode->_fetch = std::move(fetch);
    // Copied here and moved into the gate below, so both point at the same source: units() hands
    // out the gate, line_places() the source behind it.
    mode->_line_places = places;
    mode->_unit_values = std::move(values);
    mode->_gate = std::make_shared<ReleasedOrderGate>(
        std::move(places), [fetch = mode->_fetch] { return fetch->state(); });
    mode->_units = mode->_gate;
    mode->_image_file = cached.image_file;
    return mode;
}

std::optional<line::ReleasedState> OrderMode::line_state() const {
    return _fetch ? _fetch->state() : std::nullopt;
}

bool OrderMode::ended_on_line() const {
    const auto state = line_state();
    // A state not known yet does not count as ended.
    return state && *state != line::ReleasedState::Released;
}

void OrderMode::set_line_state_listener(std::function<void()> listener) {
    if (_fetch)
        _fetch->set_change_listener(std::move(listener));
}

void OrderMode::set_line_count_listener(std::function<void()> listener) {
    if (_gate)
        _gate->set_settled_listener(std::move(listener));
}

bool OrderMode::units_used_up() const {
    // An unknown `left` compares unequal to 0, so only a known zero counts as used up.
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
    auto settings = run_settings(_order, _file);
    // For a released order the cached image replaces the path run_settings() worked out from the
    // order file.
    if (_image_file)
        settings.image = utf8_text(*_image_file);
    return settings;
}

std::optional<ImageCheck> OrderMode::image_problem(const std::filesystem::path& path) const {
    auto check = check_image(_order, path);
    if (std::holds_alternative<ImageMatches>(check))
        return std::nullopt;
    return check;
}

}  // namespace qn708
