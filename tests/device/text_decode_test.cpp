#include <gtest/gtest.h>

#include "device/protocol/text_decode.hpp"

namespace qn708 {
namespace {

TEST(TextDecode, UndecodableBytesAreDropped) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {{'C'}, "C"},
        {{0xC3}, ""},                          // lone lead byte: nothing, like silence
        {{'a', 0xFF, 'c'}, "ac"},              // the alive reply survives noise
        {{0xE6, 0xAD, 0xA3}, "\xE6\xAD\xA3"},  // a whole CJK character is kept
        {{0xE6, 0xAD, 'C'}, "C"},              // a cut sequence goes, the C stays
        {{0xC0, 0x80, 'x'}, "x"},              // overlong form
        {{0xED, 0xA0, 0x80}, ""},              // surrogate
        {{'x', 'y', 'z', 'a'}, "xyza"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_lossy(c.bytes), c.text);
}

}  // namespace
}  // namespace qn708
