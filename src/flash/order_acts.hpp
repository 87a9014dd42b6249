#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "device/order/order_countdown.hpp"
#include "device/order/production_order.hpp"
#include "line/client/line_publisher.hpp"
#include "line/client/station_act_book.hpp"

namespace qn708::flash {

// What a run of an order does to the line's audit trail (docs/line.md, "Audit trail"): the
// order opened at its start, closed at its end, and, for an order run from its file, a count
// file found reset when it opens (said on standard error too). Each act is written beside the
// records first, with or without a line.
class OrderActs {
  public:
    explicit OrderActs(const std::filesystem::path& records_dir);

    // An order from its file, before its count is opened: whether its count file is there.
    void opening(const ProductionOrder& order);
    // Its count opened: the order is opened, and its count checked against the records.
    void opened(const ProductionOrder& order, const OrderCountdown& countdown);
    // An order released on the line: opened; the line's server counts it, not a count file.
    void opened_on_line(const ProductionOrder& order);
    // The run is over: the order it opened, if any, is closed.
    void closed();
    // With a line: the publisher looks for each act as it is written.
    void send_on(std::shared_ptr<line::LinePublisher> line);

  private:
    std::filesystem::path _records_dir;
    line::StationActBook _book;
    bool _count_file_was_there = false;
    std::string _open;                           // the order opened; empty when none
    const OrderCountdown* _countdown = nullptr;  // its count, for an order from its file
};

}  // namespace qn708::flash
