#include "station/station_acts.hpp"

#include "device/record/process_log.hpp"
#include "line/client/recorded_boards.hpp"

namespace qn708 {

namespace {

std::string count_text(const OrderMode& mode) {
    const CountdownState count = mode.countdown().state();
    return std::to_string(count.programmed) + " of " + std::to_string(count.target) +
           " board(s) programmed";
}

}  // namespace

StationActs::StationActs(const std::filesystem::path& records_dir)
    : _records_dir(records_dir), _book(records_dir, "qn708-tool") {}

void StationActs::send_on(std::shared_ptr<line::LinePublisher> line) {
    if (!line)
        return;
    _book.set_written_listener([weak = std::weak_ptr<line::LinePublisher>(line)] {
        if (const auto publisher = weak.lock())
            publisher->acts_written();
    });
}

std::optional<std::string> StationActs::order_opened(const OrderMode& mode) {
    const std::string& number = mode.order().number;
    _book.add(line::act_name::kOrderOpened, number, count_text(mode));
    if (!mode.counted_by_file())
        return std::nullopt;
    auto reset = line::count_reset_finding(number, mode.count_file_was_there(),
                                           mode.countdown().state().programmed, _records_dir);
    if (reset) {
        root_logger()->warn("{}; the count file was reset", *reset);
        _book.add(line::act_name::kCountFileReset, number, *reset);
    }
    return reset;
}

void StationActs::order_closed(const OrderMode& mode) {
    _book.add(line::act_name::kOrderClosed, mode.order().number, count_text(mode));
}

void StationActs::options_unlocked(const OrderMode* mode) {
    _book.add(line::act_name::kOptionsUnlocked, mode ? mode->order().number : std::string());
}

void StationActs::password_set(bool changed) {
    _book.add(changed ? line::act_name::kPasswordChanged : line::act_name::kPasswordSet, {});
}

}  // namespace qn708
