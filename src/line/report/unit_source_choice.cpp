/*
 * Picks where an order's unit values come from: the line server when there is a publisher, or a
 * file under the logs directory when there is none. Both functions pass the order's pinned image
 * hash on to the line source.
 */
#include "line/report/unit_source_choice.hpp"

#include <algorithm>
#include "device/order/file_unit_source.hpp"

#include "line/client/order_places.hpp"

namespace qn708 {

std::shared_ptr<UnitSource> choose_unit_source(const ProductionOrder& order,
                                               const UnitValues& values,
                                               const std::filesystem::path& logs_dir,
                                               std::shared_ptr<line::LinePublisher> line) {
    // An order without values needs no source, so callers must expect null.
    if (values.empty())
        return nullptr;
    if (line) {
        line::LineUnitSource::Options options;
        options.image_sha256 = order.pin.sha256;
        return line::LineUnitSource::open(std::move(line), order.number, values, logs_dir, options);
    }
    return FileUnitSource::open(order.number, values, logs_dir);
}

std::shared_ptr<line::LineUnitSource> choose_line_places(const ProductionOrder& order,
                                                         const UnitValues& values,
                                                         const std::filesystem::path& logs_dir,
                                                         std::shared_ptr<line::LinePublisher> line,
                                                         unsigned ports) {
    // One port asks for 2 places, four ports for 8, and sixteen or more for 32; zero ports still
    // gives 2. The port count is widened before doubling, so it cannot wrap.
    line::LineUnitSource::Options options;
    // Two places per port keep each port fed while the next block is asked for; no more, so
    // a few stations on a small target all get their share.
    options.block = std::min<std::int64_t>(32, std::max<std::int64_t>(2, 2 * std::int64_t{ports}));
    options.image_sha256 = order.pin.sha256;
    options.returns_issued_again = true;
    // There is no file fallback here, unlike in choose_unit_source(): `line` goes on as given.
    return line::LineUnitSource::open(std::move(line), order.number,
                                      line::order_places(order, values), logs_dir, options);
}

}  // namespace qn708
