// Screen frames decoded per second (fps): PackBits16 decode plus RGB565 to
// RGBA, and the LAN bitmap path.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "media/bmp.hpp"
#include "media/frame.hpp"
#include "media/packbits16.hpp"

namespace ic = vantrel::media;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A plain PackBits16 encoder: runs of 2+ equal pixels become repeat packets,
// everything else literal packets of up to 128 pixels.
Bytes encode_packbits16(const std::vector<std::uint16_t>& px) {
    // Pixels go out high byte first. For A A A B the output is 0x82 and A's two bytes, then 0x00
    // and B's two bytes.
    Bytes out;
    std::size_t i = 0;
    while (i < px.size()) {
        std::size_t run = 1;
        while (i + run < px.size() && run < 128 && px[i + run] == px[i]) ++run;
        if (run >= 2) {
            // The top bit marks a repeat and the low seven hold the run minus one: 2 gives 0x81,
            // and the limit of 128 gives 0xFF.
            out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
            out.push_back(px[i] >> 8);
            out.push_back(px[i] & 0xFF);
            i += run;
            continue;
        }
        // The first pixel is the last one or differs from its successor. The scan stops before the
        // next equal pair, leaving it for a repeat packet: A B C C gives a literal of 2, then a
        // run of 2.
        std::size_t lit = 1;
        while (i + lit < px.size() && lit < 128 && !(i + lit + 1 < px.size() && px[i + lit] == px[i + lit + 1])) ++lit;
        out.push_back(static_cast<std::uint8_t>(lit - 1));
        for (std::size_t k = 0; k < lit; ++k) {
            out.push_back(px[i + k] >> 8);
            out.push_back(px[i + k] & 0xFF);
        }
        i += lit;
    }
    return out;
}

// A clock screen: flat background, a gradient band and some "text" noise.
std::vector<std::uint16_t> screen(std::uint32_t w, std::uint32_t h, bool noisy) {
    std::vector<std::uint16_t> px(std::size_t{w} * h, 0x0841);
    std::uint32_t seed = 99;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto& p = px[std::size_t{y} * w + x];
            // Red climbs from 0 to 30 across the width with blue full; at 320 wide each step lasts
            // ten or eleven pixels, so the band still forms runs.
            if (y > h / 3 && y < h / 2) p = static_cast<std::uint16_t>(((x * 31 / w) << 11) | 0x1F);
            // The seed advances at every pixel, used or not. Its top four bits are below 3 for 3
            // of 16 values, so about 19% of the lower half becomes noise.
            seed = seed * 1664525u + 1013904223u;
            if (noisy || (y > h / 2 && (seed >> 28) < 3)) p = static_cast<std::uint16_t>(seed >> 16);
        }
    return px;
}

void BM_DecodeFrame(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    const Bytes rle = encode_packbits16(screen(w, h, state.range(2) != 0));
    for (auto _ : state) {
        auto rgb = ic::decode_packbits16(rle, std::uint64_t{w} * h);
        benchmark::DoNotOptimize(ic::rgb565_to_rgba(*rgb));
    }
    state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rle_bytes"] = static_cast<double>(rle.size());
}
BENCHMARK(BM_DecodeFrame)
    ->ArgNames({"w", "h", "noisy"})
    ->Args({320, 240, 0})
    ->Args({320, 240, 1})
    ->Args({1024, 1024, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The USB shot's whole pure tail: decode, CRC, RGBA, Base64.
void BM_ScreenCaptureFromFrame(benchmark::State& state) {
    const Bytes rle = encode_packbits16(screen(320, 240, false));
    // The last field is the encoded length, so the encoding must come first.
    const ic::FrameBufferHeader h{320, 240, 0, rle.size()};
    for (auto _ : state) benchmark::DoNotOptimize(ic::screen_capture_from_frame(h, rle));
    state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScreenCaptureFromFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Bmp24ToRgba(benchmark::State& state) {
    const std::uint32_t w = 320, h = 240;
    Bytes file(54, 0);
    file[0] = 'B';
    file[1] = 'M';
    file[10] = 54;
    file[18] = w & 0xFF;
    // BMP fields are little-endian: 320 is 0x140, stored as 0x40 then 0x01. The height of 240 fits
    // one byte; 256 or more would need the next byte too.
    file[19] = w >> 8;
    file[22] = h & 0xFF;
    file[28] = 24;
    // Resizing keeps the 54 header bytes and appends 230,400 pixel bytes.
    file.resize(54 + std::size_t{w} * 3 * h, 0x5A);  // rows of 960 bytes: no padding
    // The timed loop ignores the result, so a refusal is caught here and not reported as a fast
    // decode.
    if (!ic::bmp24_to_rgba(file)) {
        state.SkipWithError("test bitmap refused");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ic::bmp24_to_rgba(file));
    state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Bmp24ToRgba)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
