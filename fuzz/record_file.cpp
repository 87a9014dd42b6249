// Feeds a station's record file of the day and its delivery mark, as a crash, a full disk or
// a person may have left them, to the station's outbox: every row it hands out is sent and
// receipted in turn (with one new connection's rewind on the way), the marks are saved, and a
// fresh outbox over the same folder, as after a restart, must have nothing left to send.
// Input: the mark file's line, a line end, then the record file.

#include <spdlog/spdlog.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "device/platform/local_time.hpp"
#include "device/record/process_log.hpp"
#include "line/client/delivery_mark.hpp"
#include "line/client/record_outbox.hpp"
#include "support/scratch_folder.hpp"

namespace {

using namespace qn708;
using line::RecordOutbox;

constexpr const char* kStation = "line1-pc07";

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "record_file: %s\n", what);
        std::abort();
    }
}

std::string todays_file() {
    const std::tm now = local_now();
    char name[32];
    std::strftime(name, sizeof name, "records_%Y%m%d.csv", &now);
    return name;
}

// Sends and receipts everything the outbox hands out; how many rows that was.
std::size_t deliver_all(RecordOutbox& outbox, bool rewind_once) {
    std::size_t sent = 0;
    for (int round = 0; round < 1000; ++round) {
        const auto rows = outbox.take(8);
        if (rows.empty())
            break;
        if (rewind_once) {
            // A new connection: what was handed out and not receipted comes again.
            outbox.acknowledge(rows.front().file, rows.front().begin);
            outbox.rewind();
            rewind_once = false;
            continue;
        }
        for (const auto& row : rows) {
            check(!row.payload.empty() && row.end > row.begin, "a row handed out is empty");
            outbox.acknowledge(row.file, row.begin);
            ++sent;
        }
        outbox.save_marks();
    }
    return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        root_logger()->set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line_end = input.find('\n');
    if (line_end == std::string_view::npos)
        return 0;
    const auto folder = fuzz::scratch_folder() / "Logs";
    fuzz::empty_folder(folder);
    const std::string name = todays_file();
    fuzz::write_file(folder / name, input.substr(line_end + 1));
    fuzz::write_file(line::mark_path(folder, kStation, name), input.substr(0, line_end + 1));

    {
        RecordOutbox outbox(folder, kStation);
        outbox.scan();
        deliver_all(outbox, true);
        outbox.save_marks();
        check(outbox.unacknowledged() == 0, "rows left after every one was receipted");
        outbox.take_notices();
    }
    RecordOutbox restarted(folder, kStation);
    restarted.scan();
    check(restarted.take(1000).empty(), "rows sent again after a restart");
    return 0;
}
