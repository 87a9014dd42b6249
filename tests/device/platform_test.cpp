// The platform layer (SHA-256, whole-line appends, paths outside ASCII), run on Linux and,
// cross-built, on Windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "device/job/image_copy.hpp"
#include "device/platform/append_file.hpp"
#include "device/platform/sha256.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/record/port_log.hpp"
#include "device/record/production_record.hpp"
#include "test_support.hpp"

namespace qn708 {
namespace {

using ::testing::SizeIs;
using testing::TempWorkDir;

// Hashes the text through repeated updates of at most piece bytes; substr cuts the last one short
// where the text ends. An empty text makes no update call, so its digest is that of a hash
// finished straight away. A piece of 0 would never advance the loop.
std::string sha256_of(const std::string& text, std::size_t piece) {
    Sha256 sha;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::string part = text.substr(at, piece);
        sha.update(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
    }
    return sha.hex_digest();
}

TEST(Platform, Sha256MatchesKnownDigestsWhateverThePieces) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& each : cases) {
        // One byte more than the text's size puts it all in a single update, and keeps the step at
        // 1 for the empty text.
        EXPECT_EQ(sha256_of(each.text, each.text.size() + 1), each.digest);
        // Pieces of 7 bytes do not divide SHA-256's 64-byte block, so some straddle two blocks.
        // The million-byte text ends with a piece of one byte: 142857 * 7 = 999999.
        EXPECT_EQ(sha256_of(each.text, 7), each.digest);
    }
}

// Lines of the file, each with its ending as the platform writes it.
std::vector<std::string> text_lines(const std::filesystem::path& path) {
    const std::string text = testing::read_file(path);
    std::vector<std::string> lines;
    const std::string end(text_line_end());
    for (std::size_t at = 0; at < text.size();) {
        const auto next = text.find(end, at);
        // A last line without its ending fails the test but does not abort it: the loop stops and
        // the caller gets the lines found so far.
        EXPECT_NE(next, std::string::npos) << "a line without its ending";
        if (next == std::string::npos)
            break;
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

TEST(Platform, WholeLinesFromManyWritersNeverMix) {
    TempWorkDir dir;
    const auto path = dir.path() / utf8_path("记录.txt");
    constexpr int kWriters = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Each writer repeats a letter of its own, 'a' to 'h', and passes text and ending in
            // one call, so a mixed line can be recognised later.
            const std::string line =
                std::string(300, static_cast<char>('a' + w)) + std::string(text_line_end());
            for (int i = 0; i < kLines; ++i)
                append_whole(path, line);
        });
    }
    for (auto& writer : writers)
        writer.join();
    const auto lines = text_lines(path);
    // 8 writers with 200 lines each must leave 1600 lines; a lost or merged line changes the
    // count.
    ASSERT_THAT(lines, SizeIs(kWriters * kLines));
    // The first character tells which writer the line came from. A line torn by another writer
    // would differ in length or contain a second letter.
    for (const auto& line : lines)
        EXPECT_EQ(line, std::string(300, line.front()));
}

TEST(Platform, AFileThatCannotBeOpenedIsAnError) {
    TempWorkDir dir;
    // The parent directory does not exist, and append_whole is expected to throw rather than
    // create it.
    EXPECT_THROW(append_whole(dir.path() / "no such dir" / "x.txt", "x\n"), std::runtime_error);
}

// A working directory and an image named in Chinese: the port log, the record and the
// image's digest all find their files, named as given.
TEST(Platform, LogsRecordsAndImagesWorkInAChineseDirectory) {
    TempWorkDir top;
    const auto work = top.path() / utf8_path("工厂 测试");
    std::filesystem::create_directories(work);
    // The log and the records go to paths below the current directory, so the change has to come
    // before the logger and the book are used.
    std::filesystem::current_path(work);

    auto logger = take_over_port_logger("COM5", nullptr);
    logger->info("download time use 1.0000s");
    // The file is read back while the logger is still alive, so its records are flushed first.
    logger->flush();
    const auto log = port_log_path("COM5");
    // The log lies at work/Logs/<name>, so two steps up is the working directory.
    EXPECT_EQ(log.parent_path().parent_path(), work);
    ASSERT_TRUE(std::filesystem::exists(log)) << utf8_text(log);
    EXPECT_THAT(testing::read_file(log), ::testing::HasSubstr("INFO: [COM5]download time use"));

    const auto image = testing::write_file(work / utf8_path("固件.fls"), "abc");
    const auto digest = load_image(image);
    EXPECT_EQ(digest->bytes.size(), 3u);
    EXPECT_EQ(digest->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    RecordBook book;
    AttemptRecord record;
    record.port = "COM5";
    record.image_path = utf8_text(image);
    record.result = "ok";
    book.append(record);
    book.append(record);
    const auto rows = text_lines(book.file_for_today());
    // Two appends give three lines: the header, written once, and a row for each.
    ASSERT_THAT(rows, SizeIs(3));
    EXPECT_THAT(rows[0], ::testing::StartsWith("time,port,image,"));
    EXPECT_THAT(rows[1], ::testing::HasSubstr("固件.fls"));
    // Windows will not remove a directory that is a process's current one, so the test steps out
    // of work before top goes out of scope.
    std::filesystem::current_path(top.path());
}

}  // namespace
}  // namespace qn708
