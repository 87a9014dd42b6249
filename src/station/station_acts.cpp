#include "station/station_acts.hpp"

#include "device/record/process_log.hpp"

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

void StationActs::order_opened(const OrderMode& mode) {
    _book.add(line::act_name::kOrderOpened, mode.order().number, count_text(mode));
}

void StationActs::count_file_reset(const std::string& number, const std::string& finding) {
    root_logger()->warn("{}; the count file was reset", finding);
    _book.add(line::act_name::kCountFileReset, number, finding);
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
