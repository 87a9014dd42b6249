// The time an order's count check takes against a station's years of record files: every
// records_*.csv in the folder is read, those naming the order parsed. The files are written
// once, then scanned once unmeasured so the page cache is warm (the figures are the scan's,
// not the disk's), then timed.
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_options.hpp"
#include "device/record/production_record.hpp"
#include "line/client/recorded_boards.hpp"

namespace {

struct Options {
    int days = 365;
    int rows_per_day = 20000;
    int order_days = 5;  // the order's rows are on the last of the days
    int runs = 3;
};

constexpr const char* kUsage =
    "usage: count_check_bench [--days 365] [--rows-per-day 20000] [--order-days 5] [--runs 3]\n";

Options parse(int argc, char** argv) {
    Options options;
    qn708::bench::CommandLine line(argc, argv);
    while (line.next()) {
        if (line.is("--days"))
            options.days = static_cast<int>(line.whole_number(1));
        else if (line.is("--rows-per-day"))
            options.rows_per_day = static_cast<int>(line.whole_number(1));
        else if (line.is("--order-days"))
            options.order_days = static_cast<int>(line.whole_number(1));
        else if (line.is("--runs"))
            options.runs = static_cast<int>(line.whole_number(1));
        else
            line.unknown();
    }
    return options;
}

// A scratch folder of record files, gone with the bench.
struct ScratchFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("count_check_bench-" + std::to_string(::getpid()));
    ScratchFolder() { std::filesystem::create_directories(path); }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

constexpr const char* kOrder = "WO-2027-0107";

// One day's file as the record writer lays it out; on the order's days a quarter of the rows
// are its own.
void write_day(const std::filesystem::path& dir, int day, int rows, bool order_day) {
    char name[40];
    std::snprintf(name, sizeof name, "records_2026%04d.csv", 100 + day);
    std::ofstream out(dir / name, std::ios::binary);
    out << qn708::RecordBook::header();
    qn708::AttemptRecord record;
    record.time = "2026-03-04 10:20:30";
    record.image_path = "D:/firmware/qn708_v3.2.1.fls";
    record.image_size = 1048576;
    record.image_sha256 = std::string(64, 'a');
    record.rate = "2000000";
    record.erase = true;
    record.seconds = 6.25;
    record.slot = "1-4.2";
    record.unit_data = "mac=02:00:00:00:00:01;sn=QN708-000001";
    for (int row = 0; row < rows; ++row) {
        record.port = "COM" + std::to_string(3 + row % 32);
        record.result = row % 50 == 0 ? "failed" : "ok";
        record.failing_phase = record.result == "ok" ? "" : "transfer";
        record.order = order_day && row % 4 == 0 ? kOrder : "WO-2026-" + std::to_string(day % 90);
        record.record_id = std::to_string(day) + "-" + std::to_string(row) + "-0000000000000000";
        out << qn708::RecordBook::csv_row(record);
    }
}

}  // namespace

int measure(const Options& options) {
    using Clock = std::chrono::steady_clock;
    const ScratchFolder scratch;
    for (int day = 0; day < options.days; ++day)
        write_day(scratch.path, day, options.rows_per_day,
                  day >= options.days - options.order_days);
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path))
        bytes += entry.file_size();

    const std::size_t expected = qn708::line::programmed_on_record(kOrder, scratch.path);
    std::vector<double> seconds;
    for (int run = 0; run < options.runs; ++run) {
        const auto start = Clock::now();
        if (qn708::line::programmed_on_record(kOrder, scratch.path) != expected)
            return 1;
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%d day(s) x %d row(s), the order on the last %d: %.1f MB, %zu board(s) found\n",
                options.days, options.rows_per_day, options.order_days, mb, expected);
    std::printf(
        "count check (warm page cache): median %.3f s, fastest %.3f s (%d runs), "
        "%.0f MB/s\n",
        seconds[seconds.size() / 2], seconds.front(), options.runs,
        mb / seconds[seconds.size() / 2]);
    return 0;
}

int main(int argc, char** argv) {
    return qn708::bench::bench_main(argc, argv, kUsage, [&] { return measure(parse(argc, argv)); });
}
