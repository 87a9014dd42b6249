// Programs an image into one emulated board with line-rate pacing at each of the five rates
// and compares the transfer with its bound: N blocks x (the block's wire time + the board's
// answer time). The board's answer time is what the emulated board (and the pty between it
// and the sender) takes beyond the wire; it is measured first with a minimal sender on a bare
// file descriptor, so the ratio shows what the tool loses around the wire.
//
//   transfer_bench [--size BYTES|NK|NM] [--rate RATE] [--no-pacing]
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_options.hpp"
#include "bench_support.hpp"
#include "bootsim/board.hpp"
#include "device/job/trans.hpp"
#include "device/protocol/frames.hpp"
#include "device/protocol/line_rate.hpp"
#include "device/record/console.hpp"
#include "device/serial/serial_port.hpp"
#include "emulator.hpp"
#include "scratch_dir.hpp"
#include "test_support.hpp"

using namespace qn708;

namespace {

speed_t speed_of(unsigned rate) {
    switch (rate) {
        case 2000000:
            return B2000000;
        case 1000000:
            return B1000000;
        case 921600:
            return B921600;
        case 460800:
            return B460800;
        default:
            return B115200;
    }
}

// Mean time the board takes beyond the wire to answer a block, seen by the leanest possible
// sender: blocking writes and reads on a bare descriptor, nothing else.
double board_answer_seconds(LineRate rate, int blocks) {
    bootsim::BoardConfig config;
    config.pacing = true;
    bootsim::Board board(config);
    const int fd = ::open(board.path().c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(fd, TCSANOW, &tio);
    const auto frame = rate.set_baud_rate_frame();
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
        std::exit(1);
    ::usleep(100000);
    const unsigned bits = rate.bits_per_second();
    ::cfsetspeed(&tio, speed_of(bits));
    ::tcsetattr(fd, TCSANOW, &tio);
    ::tcflush(fd, TCIFLUSH);
    std::uint8_t c = 0;
    do {
        if (::read(fd, &c, 1) != 1)
            std::exit(1);
    } while (c != 'C');
    std::vector<std::uint8_t> packet(XmodemSender::kPacketSize, 0);
    double beyond_wire = 0;
    for (int seq = 1; seq <= blocks; ++seq) {
        packet[0] = 0x02;
        packet[1] = static_cast<std::uint8_t>(seq);
        packet[2] = static_cast<std::uint8_t>(255 - seq);
        const auto crc = xmodem_crc(std::span(packet).subspan(3, XmodemSender::kBlockSize));
        packet[1027] = static_cast<std::uint8_t>(crc >> 8);
        packet[1028] = static_cast<std::uint8_t>(crc & 0xFF);
        const auto t0 = std::chrono::steady_clock::now();
        if (::write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) {
            std::exit(1);
        }
        do {
            if (::read(fd, &c, 1) != 1)
                std::exit(1);
        } while (c != 0x06);
        beyond_wire +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() -
            bench::wire_seconds(1029, bits);
    }
    ::close(fd);
    return beyond_wire / blocks;
}

struct Result {
    std::uint64_t blocks;
    double sync_seconds;      // the board's four "C", then its start request
    double transfer_seconds;  // first block out to EOT acknowledged
    double wire_seconds;
};

bool pacing = true;

Result run_one(const std::string& image, std::uint64_t size, LineRate rate) {
    bootsim::BoardConfig config;
    config.pacing = pacing;
    bootsim::Board board(config);
    testing::ToolSide tool(board);
    SerialPort& port = tool.port;
    Trans trans(port, std::make_shared<NullConsole>());
    trans.change_download_baudrate(rate);

    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    trans.sync();
    port.discard_input();
    // The transfer starts with the first block; waiting for the board's start request is
    // part of its handshake, like the four "C" before it.
    std::optional<clock::time_point> t1;
    XmodemSender sender([&](std::size_t n, Trans::Seconds t) { return trans.getc(n, t); },
                        [&](std::span<const std::uint8_t> d, Trans::Seconds t) {
                            if (!t1)
                                t1 = clock::now();
                            trans.putc(d, t);
                        });
    std::ifstream in(image, std::ios::binary);
    const XmodemResult result = sender.send(in, {});
    const auto t2 = clock::now();
    if (!result.ok || board.stats().images.size() != 1) {
        std::fprintf(stderr, "transfer at %s failed: %s\n", rate.text().c_str(),
                     result.reason.c_str());
        std::exit(1);
    }
    const std::uint64_t blocks = (size + 1023) / 1024;
    const unsigned bits = rate.bits_per_second();
    // Each block is 1029 bytes on the wire; then EOT.
    const double wire = static_cast<double>(blocks) * bench::wire_seconds(1029, bits) +
                        bench::wire_seconds(1, bits);
    return {blocks, std::chrono::duration<double>(*t1 - t0).count(),
            std::chrono::duration<double>(t2 - *t1).count(), wire};
}

constexpr const char* kUsage =
    "usage: transfer_bench [--size BYTES|NK|NM] [--rate RATE] [--no-pacing]\n";

struct Options {
    std::uint64_t size = 1024 * 1024;
    std::vector<LineRate> rates;  // the fastest first
};

Options options_of(int argc, char** argv) {
    const auto every_rate = LineRate::all();
    Options options{1024 * 1024, {every_rate.rbegin(), every_rate.rend()}};
    bench::CommandLine line(argc, argv);
    while (line.next()) {
        if (line.is("--size")) {
            options.size = line.size_in_bytes();
        } else if (line.is("--no-pacing")) {
            pacing = false;  // shows the cost of everything but the wire
        } else if (line.is("--rate")) {
            std::vector<std::string> texts;
            for (const LineRate rate : every_rate)
                texts.push_back(rate.text());
            options.rates = {*LineRate::parse(line.one_of(texts))};
        } else {
            line.unknown();
        }
    }
    return options;
}

int measure(const Options& options) {
    const std::uint64_t size = options.size;
    testing::ScratchDir scratch;
    const std::string image = scratch.write("image.fls", testing::pattern_bytes(size, 7)).string();
    std::printf("image %llu bytes, emulated board with line-rate pacing\n",
                static_cast<unsigned long long>(size));
    std::printf("%9s %7s %11s %9s %10s %9s %11s %8s %8s\n", "rate", "blocks", "measured s",
                "wire s", "answer us", "bound s", "bound/meas", "wire/meas", "sync s");
    for (const auto rate : options.rates) {
        // Measured before and after the tool's run, so a change in the machine's load between
        // the two shows up in both.
        const int sample = static_cast<int>(std::min<std::uint64_t>((size + 1023) / 1024, 256));
        const double before = board_answer_seconds(rate, sample);
        const Result r = run_one(image, size, rate);
        const double answer = (before + board_answer_seconds(rate, sample)) / 2;
        const double bound = r.wire_seconds + static_cast<double>(r.blocks + 1) * answer;
        std::printf("%9s %7llu %11.3f %9.3f %10.0f %9.3f %11.4f %8.4f %8.3f\n", rate.text().c_str(),
                    static_cast<unsigned long long>(r.blocks), r.transfer_seconds, r.wire_seconds,
                    answer * 1e6, bound, bound / r.transfer_seconds,
                    r.wire_seconds / r.transfer_seconds, r.sync_seconds);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::bench_main(argc, argv, kUsage, [&] { return measure(options_of(argc, argv)); });
}
