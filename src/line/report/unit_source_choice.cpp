#include "line/report/unit_source_choice.hpp"

#include "device/order/file_unit_source.hpp"
#include "line/client/line_unit_source.hpp"

namespace qn708 {

std::shared_ptr<UnitSource> choose_unit_source(const ProductionOrder& order,
                                               const UnitValues& values,
                                               const std::filesystem::path& logs_dir,
                                               std::shared_ptr<line::LinePublisher> line) {
    if (values.empty())
        return nullptr;
    if (line) {
        line::LineUnitSource::Options options;
        options.image_sha256 = order.pin.sha256;
        return line::LineUnitSource::open(std::move(line), order.number, values, logs_dir, options);
    }
    return FileUnitSource::open(order.number, values, logs_dir);
}

}  // namespace qn708
