#include "line/web/records/export_file_name.hpp"

#include <ctime>

namespace qn708::line::web {

namespace {

constexpr std::size_t kMaxValue = 40;

std::string file_name_text(const std::string& value) {
    std::string text = value.substr(0, kMaxValue);
    for (char& c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!kept)
            c = '_';
    }
    return text;
}

}  // namespace

std::string export_file_name(const RecordFilter& filter, std::string_view time) {
    std::string name = "qn708-records";
    const auto part = [&](const char* what, const std::optional<std::string>& value) {
        if (value)
            name += std::string("_") + what + "-" + file_name_text(*value);
    };
    part("sha", filter.sha_prefix);
    part("order_sha", filter.order_sha_prefix);
    part("order", filter.order);
    part("station", filter.station);
    part("port", filter.port);
    part("slot", filter.slot);
    part("unit", filter.unit);
    part("result", filter.result);
    part("from", filter.from);
    part("to", filter.to);
    return name + "_" + std::string(time) + ".csv";
}

std::string export_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace qn708::line::web
