#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "device/job/image_copy.hpp"
#include "test_support.hpp"

namespace qn708 {
namespace {

// Sixty-four ports whose boards answer at the same moment each ask for the image: one read,
// one copy for all, however the asks interleave with the read.
TEST(ImageCopy, SixtyFourJobsAskingTogetherShareOneRead) {
    testing::TempWorkDir dir;
    const std::string bytes = testing::pattern_bytes(4 * 1024 * 1024, 3);
    testing::write_file("image.fls", bytes);
    constexpr int kJobs = 64;
    std::vector<SharedImage> copies(kJobs);
    std::latch together(kJobs);
    const std::uint64_t reads_before = image_reads();
    {
        std::vector<std::jthread> jobs;
        for (int i = 0; i < kJobs; ++i) {
            jobs.emplace_back([&, i] {
                together.arrive_and_wait();
                copies[i] = load_image("image.fls");
            });
        }
    }
    EXPECT_EQ(image_reads() - reads_before, 1u);
    ASSERT_TRUE(copies[0]);
    EXPECT_EQ(copies[0]->bytes.size(), bytes.size());
    EXPECT_EQ(copies[0].use_count(), kJobs);
    for (const auto& copy : copies)
        EXPECT_EQ(copy.get(), copies[0].get());
}

// A load that fails tells every job that waited for it why, and the next ask reads again.
TEST(ImageCopy, AFailedLoadIsNoCopyAndTheNextAskReadsAgain) {
    testing::TempWorkDir dir;
    EXPECT_THROW(load_image("image.fls"), ImageNotFound);
    testing::write_file("image.fls", "abc");
    const auto copy = load_image("image.fls");
    EXPECT_EQ(copy->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace qn708
