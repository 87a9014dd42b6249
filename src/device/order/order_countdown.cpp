/*
 * Counts an order's programmed boards against its target and keeps that count in a small JSON
 * file. open() takes up a stored count or starts at 0; after that each board is one try_claim()
 * followed by one release(), and a programmed release rewrites the file. Changes run one at a time
 * under the change mutex, held until the listener has been told, while the state mutex is held
 * just long enough to update or copy the state.
 */
#include "device/order/order_countdown.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "device/platform/atomic_file.hpp"
#include "device/platform/utf8_path.hpp"

namespace qn708 {

namespace {

using Json = nlohmann::ordered_json;

// Boards in flight are left out: after a restart they count as not programmed and can be claimed
// again.
std::string count_text(const CountdownState& state) {
    const Json json = {
        {"number", state.number}, {"target", state.target}, {"programmed", state.programmed}};
    return with_line_ends(json.dump(4) + "\n");
}

// The state a count file holds; OrderError naming the file when it holds none.
CountdownState read_count_file(const std::filesystem::path& file) {
    const std::string name = utf8_text(file);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || in.bad())
        throw OrderError("count file " + name + " cannot be read");
    // Without exceptions a syntax error gives a discarded value, which is not an object, so it
    // meets the same refusal as JSON of the wrong shape.
    const Json json = Json::parse(text.str(), nullptr, false);
    // Negative numbers and fractions are not unsigned and fail here. The bound is the one
    // parse_order() sets on "count", and it keeps the narrowing to unsigned below free of loss.
    const auto whole = [&](const char* key) {
        return json.is_object() && json.contains(key) && json.at(key).is_number_unsigned() &&
               json.at(key).get<std::uint64_t>() <= 100000000;
    };
    if (!json.is_object() || !json.contains("number") || !json.at("number").is_string() ||
        !whole("target") || !whole("programmed"))
        throw OrderError("count file " + name +
                         " is not an order's count (number, target, programmed); it is left "
                         "as it is");
    CountdownState state;
    state.number = json.at("number").get<std::string>();
    state.target = json.at("target").get<unsigned>();
    state.programmed = json.at("programmed").get<unsigned>();
    if (state.programmed > state.target)
        throw OrderError("count file " + name + " counts more boards than its target");
    return state;
}

}  // namespace

std::filesystem::path OrderCountdown::file_for(const std::string& number,
                                               const std::filesystem::path& logs_dir) {
    return logs_dir / ("order_" + order_file_part(number) + ".count");
}

std::optional<unsigned> OrderCountdown::target_in(const std::string& number,
                                                  const std::filesystem::path& logs_dir) {
    std::error_code error;
    try {
        // A number no order may have (only dots: no file name) has no count file either.
        const auto file = file_for(number, logs_dir);
        // With an error code a path that cannot be examined gives false instead of throwing.
        if (!std::filesystem::is_regular_file(file, error))
            return std::nullopt;
        const CountdownState stored = read_count_file(file);
        // Different numbers can map to one file name, so the number inside the file decides.
        if (stored.number != number)
            return std::nullopt;
        return stored.target;
    } catch (const OrderError&) {
        return std::nullopt;
    }
}

std::unique_ptr<OrderCountdown> OrderCountdown::open(const ProductionOrder& order,
                                                     const std::filesystem::path& logs_dir) {
    const auto file = file_for(order.number, logs_dir);
    const std::string name = utf8_text(file);
    // Nothing is in flight yet, and the programmed count stays 0 unless a stored file replaces it.
    CountdownState state{order.number, order.count, 0, 0};
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_regular_file(status))
            throw OrderError("count file " + name + " is not a file");
        const CountdownState stored = read_count_file(file);
        // Another number can share the file name ("WO/1" and "WO_1"); a changed target is
        // another order with the same number. Either way its count is not this order's.
        if (stored.number != order.number || stored.target != order.count)
            throw OrderError("count file " + name + " belongs to order \"" + stored.number +
                             "\" of " + std::to_string(stored.target) + " boards, not \"" +
                             order.number + "\" of " + std::to_string(order.count) +
                             "; it is left as it is");
        state.programmed = stored.programmed;
    }
    // The error is not looked at here: the save() below decides whether the directory can be used.
    std::filesystem::create_directories(logs_dir, error);
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<OrderCountdown> countdown(new OrderCountdown(file, state));
    if (const auto problem = countdown->save(state))
        throw OrderError("count file " + name + " cannot be written: " + *problem);
    return countdown;
}

OrderCountdown::OrderCountdown(std::filesystem::path file, CountdownState state)
    : _file(std::move(file)), _state(std::move(state)) {}

bool OrderCountdown::try_claim() {
    std::lock_guard change(_change_mutex);
    CountdownState after;
    {
        std::lock_guard lock(_state_mutex);
        // Boards in flight count as if they will succeed. With target 10, 7 programmed and 3 in
        // flight, 7 + 3 reaches 10 and the claim is refused; after one release(false) the sum is 9
        // and the next claim is granted.
        if (_state.programmed + _state.in_flight >= _state.target)
            return false;
        ++_state.in_flight;
        after = _state;
    }
    // The state mutex is free again here, so the listener can call state() or remaining();
    // try_claim() or release() from it would block on the change mutex this thread holds.
    tell(after);
    return true;
}

std::optional<std::string> OrderCountdown::release(bool programmed) {
    std::lock_guard change(_change_mutex);
    CountdownState after;
    {
        std::lock_guard lock(_state_mutex);
        if (_state.in_flight > 0)
            --_state.in_flight;
        // Claims keep programmed within the target; a release without a claim cannot pass it.
        if (programmed && _state.programmed < _state.target)
            ++_state.programmed;
        after = _state;
    }
    std::optional<std::string> problem;
    // A failed attempt changes only the boards in flight, which the file does not hold, so there
    // is nothing to write.
    if (programmed)
        problem = save(after);
    tell(after);
    return problem;
}

CountdownState OrderCountdown::state() const {
    std::lock_guard lock(_state_mutex);
    return _state;
}

// Ignores boards in flight: with target 10, 7 programmed and 3 in flight this is 3 and complete()
// is false, though try_claim() refuses.
unsigned OrderCountdown::remaining() const {
    return state().remaining();
}

bool OrderCountdown::complete() const {
    return remaining() == 0;
}

void OrderCountdown::set_listener(Listener listener) {
    // tell() holds this mutex during the call, so the swap waits for a running listener, and the
    // old one is not called after this returns. A listener must not replace itself from inside its
    // own call.
    std::lock_guard lock(_listener_mutex);
    _listener = std::move(listener);
}

std::optional<std::string> OrderCountdown::save(const CountdownState& state) {
    return write_file_atomically(_file, count_text(state));
}

void OrderCountdown::tell(const CountdownState& state) {
    std::lock_guard lock(_listener_mutex);
    if (_listener)
        _listener(state);
}

}  // namespace qn708
