// Feeds a programming job what a board, or a broken adapter, may answer: the board's side of
// the sync handshake, the erase wait, the XMODEM-1K transfer and, in mass production, the
// disconnect watch. Whatever it answers, the job must end by itself, with one outcome that
// names what happened (never an unexpected error), and a board said programmed must have
// been sent every block of its image intact. Input: one byte of options (bit 0 erase, bit 1
// reboot, bit 2 mass production, bits 3-4 the image's size, bits 5-7 the rate), then the
// board's answers, each a length byte and that many bytes (length 0: silence); when they
// run out, the adapter is pulled.

#include <spdlog/spdlog.h>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include "device/job/download.hpp"
#include "device/protocol/xmodem_sender.hpp"
#include "device/record/process_log.hpp"
#include "support/scratch_folder.hpp"
#include "support/scripted_link.hpp"

namespace {

using namespace qn708;
using Bytes = std::vector<std::uint8_t>;

// Odd sizes: a last block padded, one exactly full, several blocks.
constexpr std::size_t kImageSizes[] = {700, 1024, 2100, 3500};
// A job that has not ended by then hangs.
constexpr auto kJobLimit = std::chrono::seconds(8);

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "board_answers: %s\n", what);
        std::abort();
    }
}

Bytes image_of(std::size_t size) {
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return image;
}

struct Images {
    Images() {
        root_logger()->set_level(spdlog::level::off);
        const auto folder = fuzz::scratch_folder() / "job";
        std::filesystem::create_directories(folder);
        // The port logs go to Logs/ under the working directory.
        std::filesystem::current_path(folder);
        for (std::size_t i = 0; i < std::size(kImageSizes); ++i) {
            paths[i] = (folder / ("image" + std::to_string(i) + ".fls")).string();
            const Bytes bytes = image_of(kImageSizes[i]);
            fuzz::write_file(paths[i], {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        }
    }
    std::string paths[std::size(kImageSizes)];
};

std::deque<Bytes> answers_of(const std::uint8_t* data, std::size_t size) {
    std::deque<Bytes> answers;
    std::size_t at = 0;
    while (at < size) {
        // The length byte is read before what is left after it is counted.
        const std::size_t wanted = data[at++];
        const std::size_t length = std::min(wanted, size - at);
        answers.emplace_back(data + at, data + at + length);
        at += length;
    }
    return answers;
}

struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<JobEvent> seen;
    bool ended = false;

    void hear(const JobEvent& event) {
        std::lock_guard lock(mutex);
        seen.push_back(event);
        if (std::holds_alternative<JobEnded>(event)) {
            ended = true;
            changed.notify_all();
        }
    }
    bool wait_ended() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kJobLimit, [this] { return ended; });
    }
};

// Every block of the image went out whole, numbered and with its CRC, in one write each.
bool every_block_sent(const std::vector<Bytes>& written, const Bytes& image) {
    const std::size_t blocks = (image.size() + 1023) / 1024;
    for (std::size_t block = 0; block < blocks; ++block) {
        Bytes data(image.begin() + static_cast<std::ptrdiff_t>(block * 1024),
                   image.begin() +
                       static_cast<std::ptrdiff_t>(std::min(image.size(), block * 1024 + 1024)));
        data.resize(1024, 0x1A);
        const std::uint16_t crc = xmodem_crc(data);
        Bytes packet = {0x02, static_cast<std::uint8_t>(block + 1),
                        static_cast<std::uint8_t>(0xFF - ((block + 1) & 0xFF))};
        packet.insert(packet.end(), data.begin(), data.end());
        packet.push_back(static_cast<std::uint8_t>(crc >> 8));
        packet.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        if (std::find(written.begin(), written.end(), packet) == written.end())
            return false;
    }
    return true;
}

JobOptions options_of(std::uint8_t choice, const std::string& image, Events& events) {
    JobOptions options;
    options.port_name = "/dev/ttyFUZZ0";
    options.settings.image = image;
    options.settings.erase = (choice & 1) != 0;
    options.settings.mass_production = (choice & 4) != 0;
    options.settings.reboot = (choice & 2) != 0 && !options.settings.mass_production;
    options.settings.rate = LineRate::all()[(choice >> 5) % LineRate::kCount];
    options.console = std::make_shared<NullConsole>();
    options.echo_records = false;
    options.on_event = [&events](const JobEvent& event) { events.hear(event); };
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Images images;
    if (size < 1)
        return 0;
    const std::uint8_t choice = data[0];
    const std::size_t image = (choice >> 3) & 3;
    std::error_code ignored;
    std::filesystem::remove_all("Logs", ignored);

    Events events;
    auto link = std::make_unique<fuzz::ScriptedLink>(answers_of(data + 1, size - 1));
    const fuzz::ScriptedLink& board = *link;
    const DownloadLimits limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)};
    auto job =
        Download::create(options_of(choice, images.paths[image], events), limits, std::move(link));
    check(events.wait_ended(), "the job did not end");
    check(job->wait_threads_ended(kJobLimit), "the job's threads did not end");

    std::lock_guard lock(events.mutex);
    check(std::holds_alternative<JobEnded>(events.seen.back()), "JobEnded is not the last event");
    int outcomes = 0;
    for (const auto& event : events.seen) {
        const auto* ended = std::get_if<AttemptEnded>(&event);
        if (!ended)
            continue;
        ++outcomes;
        check(ended->failure != FailureKind::UnexpectedError, "the job failed unexpectedly");
        if (ended->outcome == JobOutcome::Succeeded)
            check(every_block_sent(board.written(), image_of(kImageSizes[image])),
                  "a board was said programmed without every block");
    }
    check(outcomes == 1, "the board's attempt has not exactly one outcome");
    return 0;
}
