#include "status_reading.hpp"

#include <charconv>
#include <string_view>

#include "status_line.hpp"
#include "status_texts.hpp"

namespace qn708::flash {

namespace {

using namespace status_texts;
constexpr std::string_view kProgrammingPrefix = kProgressPrefix;
constexpr std::string_view kProgrammingSuffix = kProgressSuffix;

struct KnownFailure {
    std::string_view text;
    const char* error;
    bool fatal;
};
constexpr KnownFailure kFailures[] = {
    {kTransferFailed, "transfer failed", false},
    {kEraseTimeout, "erase timed out", false},
    {kDownloadTimeout, "transfer timed out", false},
    {kPortOpenFailed, "port could not be opened", true},
    {kLogFailed, "port log could not be created", true},
};

std::optional<int> progress_percent(std::string_view text) {
    if (!text.starts_with(kProgrammingPrefix) || !text.ends_with(kProgrammingSuffix))
        return std::nullopt;
    text.remove_prefix(kProgrammingPrefix.size());
    text.remove_suffix(kProgrammingSuffix.size());
    int percent = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), percent);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return percent;
}

StatusReading reading(PortState state, std::optional<int> percent = std::nullopt) {
    StatusReading result;
    result.state = state;
    result.percent = percent;
    return result;
}

StatusReading failure(std::string error, bool fatal) {
    StatusReading result = reading(PortState::Failed);
    result.error = std::move(error);
    result.fatal = fatal;
    return result;
}

}  // namespace

std::optional<StatusReading> read_status(const std::string& text, const std::string& colour) {
    if (text == kWaiting)
        return reading(PortState::Waiting);
    if (text == kErasing)
        return reading(PortState::Erasing);
    if (text == kDone)
        return reading(PortState::Done, 100);
    if (auto percent = progress_percent(text))
        return reading(PortState::Programming, percent);
    for (const auto& known : kFailures) {
        if (text == known.text)
            return failure(known.error, known.fatal);
    }
    const std::string_view view(text);
    if (view.ends_with(kNotFoundSuffix)) {
        return failure("image " +
                           std::string(view.substr(0, view.size() - kNotFoundSuffix.size())) +
                           " not found",
                       true);
    }
    // A red line this program does not know yet is still a failure, shown as the job put it.
    if (colour == kRed)
        return failure(text, false);
    return std::nullopt;
}

}  // namespace qn708::flash
