// The exact rounding of the codecs' outputs to 16-bit samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "media/pcm.hpp"

namespace ac = vantrel::media;

namespace {

// Halves go away from zero in std::round, so 2.5 gives 3 and -2.5 gives -3. The clamp runs on the
// double, before the cast, because converting an out-of-range double to an integer type is
// undefined: 32767.5 rounds to 32768.0 and is held at 32767.
std::int16_t libm_rounding(double v, std::int32_t lo) {
    return static_cast<std::int16_t>(std::clamp(std::round(v), static_cast<double>(lo), 32767.0));
}

}  // namespace

TEST(AudioCodecPcm, RoundingMatchesLibmRoundingAndClamp) {
    // The largest double below 0.5. Adding 0.5 to it gives exactly 1.0 in double arithmetic, so
    // rounding by floor(v + 0.5) would return 1 where std::round returns 0.
    const double just_under_half = std::nextafter(0.5, 0.0);
    const double cases[] = {
        0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49, -0.51, 1e-300, -1e-300,
        just_under_half, -just_under_half, std::nextafter(0.5, 1.0), 100.49999, -100.5,
        32766.5, std::nextafter(32766.5, 0.0), 32767.0, 32767.4, 32767.5, 32768.0,
        -32767.5, std::nextafter(-32767.5, 0.0), -32768.0, -32768.4, -32768.5, -32769.0,
        1e6, -1e6, 1073741823.75, -1073741823.75,
    };
    for (const double v : cases) {
        for (const std::int32_t lo : {-32768, -32767}) EXPECT_EQ(ac::round_to_pcm16(v, lo), libm_rounding(v, lo)) << v;
    }
    // Every quarter between the bounds and a little beyond, and both
    // neighbours of each.
    for (std::int32_t k = -4 * 32770; k <= 4 * 32770; ++k) {
        // Quarters are exact in binary, so each half is hit exactly.
        const double v = k / 4.0;
        for (const double u : {v, std::nextafter(v, -1e9), std::nextafter(v, 1e9)})
            ASSERT_EQ(ac::round_to_pcm16(u), libm_rounding(u, -32768)) << u;
    }
}
