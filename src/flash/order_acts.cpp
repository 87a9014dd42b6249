/*
 * Books an order's opening, its closing and a reset count file in the act book under the records
 * directory. For an order from a file, the look at the count file must come before the count is
 * opened and the opening act after it, since the reset check needs both. The order's number is
 * held from opening to closing and decides whether there is anything to close.
 */
#include "flash/order_acts.hpp"

#include <system_error>

#include "flash/error_lines.hpp"
#include "line/client/recorded_boards.hpp"

namespace qn708::flash {

namespace {

std::string count_text(const CountdownState& count) {
    return std::to_string(count.programmed) + " of " + std::to_string(count.target) +
           " board(s) programmed";
}

constexpr const char* kCountedByLine = "released on the line";

}  // namespace

OrderActs::OrderActs(const std::filesystem::path& records_dir)
    : _records_dir(records_dir), _book(records_dir, "qn708-flash") {}

void OrderActs::opening(const ProductionOrder& order) {
    std::error_code error;
    // A lookup that fails gives false here instead of throwing, so such a file counts as not
    // there.
    _count_file_was_there =
        std::filesystem::exists(OrderCountdown::file_for(order.number, _records_dir), error);
}

void OrderActs::opened(const ProductionOrder& order, const OrderCountdown& countdown) {
    _open = order.number;
    // Only the address is kept: closed() reads the count again at the end, so the countdown must
    // live until then.
    _countdown = &countdown;
    const CountdownState count = countdown.state();
    _book.add(line::act_name::kOrderOpened, order.number, count_text(count));
    const auto reset = line::count_reset_finding(order.number, _count_file_was_there,
                                                 count.programmed, _records_dir);
    if (!reset)
        return;
    say_on_stderr("qn708-flash: " + *reset + "; the count file was reset");
    _book.add(line::act_name::kCountFileReset, order.number, *reset);
}

void OrderActs::opened_on_line(const ProductionOrder& order) {
    _open = order.number;
    _countdown = nullptr;
    _book.add(line::act_name::kOrderOpened, order.number, kCountedByLine);
}

void OrderActs::closed() {
    if (_open.empty())
        return;
    _book.add(line::act_name::kOrderClosed, _open,
              _countdown ? count_text(_countdown->state()) : kCountedByLine);
    // A second call then books nothing.
    _open.clear();
}

void OrderActs::send_on(std::shared_ptr<line::LinePublisher> line) {
    if (!line)
        return;
    // Held weakly, so the book does not prolong the publisher's life; once it is gone, only the
    // word to it is skipped.
    _book.set_written_listener([weak = std::weak_ptr<line::LinePublisher>(line)] {
        if (const auto publisher = weak.lock())
            publisher->acts_written();
    });
}

}  // namespace qn708::flash
