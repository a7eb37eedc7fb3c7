// PCM16 to and from little-endian bytes, and the integer 16 to 24 kHz step
// of the realtime upload.
#include "media/pcm16_bytes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/resample.hpp"

namespace vantrel::media {
namespace {

TEST(Pcm16Bytes, LittleEndianPairsAndATrailingOddByteIgnored) {
    const std::vector<std::uint8_t> bytes = {0x01, 0x00, 0xff, 0xff, 0x00, 0x80, 0xff, 0x7f, 0x42};
    EXPECT_EQ(pcm16_bytes_to_samples(bytes), (Pcm16{1, -1, -32768, 32767}));
    EXPECT_EQ(pcm16_samples_to_bytes(Pcm16{1, -1, -32768, 32767}), std::string("\x01\x00\xff\xff\x00\x80\xff\x7f", 8));
    EXPECT_TRUE(pcm16_bytes_to_samples(std::vector<std::uint8_t>{0x42}).empty());
    EXPECT_TRUE(pcm16_bytes_to_samples({}).empty());
}

TEST(Resample16kTo24k, IntegerInterpolation) {
    struct Case {
        Pcm16 in;
        Pcm16 out;
    };
    const Case cases[] = {
        // x0, (x0 + 2 x1)/3, (2 x1 + x2)/3, x2
        {{3, 6, 9}, {3, 5, 7, 9}},
        // Truncation toward zero: -5/3 is -1, 1/3 is 0.
        {{-1, -2, 5}, {-1, -1, 0, 5}},
        {{}, {}},
        {{7}, {7}},
        // Two samples give three; the last has no right neighbour.
        {{0, 300}, {0, 200, 300}},
        {{32767, 32767, -32768, -32768}, {32767, 32767, 10922, -32768, -32768, -32768}},
    };
    for (const auto& c : cases) EXPECT_EQ(resample_16k_to_24k(c.in), c.out);
    EXPECT_EQ(resample_16k_to_24k(Pcm16(24000, 1)).size(), 36000u);
}

}  // namespace
}  // namespace vantrel::media
