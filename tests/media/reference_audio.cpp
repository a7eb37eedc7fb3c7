/*
 * Turns 16-bit PCM frames into mono samples, brings them to 16 kHz, levels and fades them, and
 * packs them as 4-bit ADPCM behind a four-byte header. Each step returns a new vector for the next
 * one and keeps nothing between calls. The coder and decoder share the two tables and the same
 * predictor and index update, so a change to one must be made in the other. Inputs are not
 * checked: channels and rates must not be zero, the resampler needs samples and the decoder needs
 * its header.
 */
#include "media/reference_audio.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace vantrel::media::reference {
namespace {

// Halves go away from zero, and the clamp comes before the cast so that the conversion stays in
// range.
std::int16_t to_pcm16(double v) {
    return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

// Quantiser step sizes, indexed 0 to 88; coder and decoder clamp their index to that range before
// each lookup.
constexpr std::array<std::int32_t, 89> kStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the whole 4-bit code. Bit 3 is the sign and does not affect the step, so both halves
// are equal: small magnitudes shrink the step slowly, large ones raise it fast.
constexpr std::array<std::int32_t, 16> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                       -1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

// Averages the channels of each frame. An incomplete frame at the end is dropped by the integer
// division in the loop bound.
Pcm16 pcm16_frames(std::span<const std::uint8_t> data, std::uint32_t channels) {
    Pcm16 out;
    const std::size_t frame_bytes = 2 * channels;
    for (std::size_t f = 0; f < data.size() / frame_bytes; ++f) {
        std::int32_t sum = 0;
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::uint8_t* p = data.data() + f * frame_bytes + 2 * c;
            sum += static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
        }
        // The divisor is made signed because an unsigned one would turn a negative sum into a huge
        // value. Division truncates toward zero: a stereo sum of -3 gives -1.
        out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(channels)));
    }
    return out;
}

Pcm16 resample_to_16k(std::uint32_t source_rate, std::span<const std::int16_t> s) {
    const std::size_t n = s.size();
    // Widened to 64 bits before multiplying, and at least one sample: 2 samples at 48000 Hz give
    // 32000 / 48000 = 0, raised to 1.
    const std::uint64_t m = std::max<std::uint64_t>(static_cast<std::uint64_t>(n) * 16000 / source_rate, 1);
    const double q = static_cast<double>(source_rate) / 16000.0;
    Pcm16 out(static_cast<std::size_t>(m));
    if (source_rate < 16000) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Position in input samples. At 8000 Hz q is 0.5, so output 3 lies at 1.5, halfway
            // between s[1] and s[2]. Past the last sample both indices stop at n - 1 and the value
            // is held.
            const double p = static_cast<double>(i) * q;
            const std::size_t i0 = std::min(static_cast<std::size_t>(std::floor(p)), n - 1);
            const std::size_t i1 = std::min(i0 + 1, n - 1);
            const double f = p - static_cast<double>(i0);
            out[i] = to_pcm16((1.0 - f) * s[i0] + f * s[i1]);
        }
        return out;
    }
    // Half-width of a triangular window in input samples. At 48000 Hz it is 3, giving weights 1/3,
    // 2/3, 1, 2/3, 1/3 around the centre. A rate of 16000 also comes here and is smoothed, not
    // copied.
    const double w = std::max(q, 1.25);
    std::vector<double> y(out.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double c = static_cast<double>(i) * q;
        // The max with 0 precedes the cast, since a negative double has no valid size_t value.
        const auto first = static_cast<std::size_t>(std::max(std::ceil(c - w), 0.0));
        const std::size_t last = std::min(static_cast<std::size_t>(std::floor(c + w)), n - 1);
        double acc = 0.0;
        double weights = 0.0;
        for (std::size_t j = first; j <= last; ++j) {
            const double wt = 1.0 - std::abs(static_cast<double>(j) - c) / w;
            if (wt > 0.0) {
                acc += wt * s[j];
                weights += wt;
            }
        }
        // Dividing by the weights actually used keeps a constant signal constant at the ends,
        // where the window is cut off.
        y[i] = weights > 0.0 ? acc / weights
                             : static_cast<double>(s[std::min(static_cast<std::size_t>(std::round(c)), n - 1)]);
    }
    for (std::size_t i = 0; i < y.size(); ++i) {
        const bool inner = i > 0 && i + 1 < y.size();
        // A second smoothing over the unrounded values, so rounding happens once. Its weights add
        // up to 1; the first and last outputs have one neighbour missing and skip it.
        out[i] = to_pcm16(inner ? 0.15 * y[i - 1] + 0.7 * y[i] + 0.15 * y[i + 1] : y[i]);
    }
    return out;
}

// Removes the mean, applies one gain chosen from the peak, bends loud values into a soft limit and
// fades both ends. Clips under 256 samples are returned unchanged.
Pcm16 prepare_speech_for_clock(std::span<const std::int16_t> s) {
    const std::size_t n = s.size();
    if (n < 256) return Pcm16(s.begin(), s.end());
    std::int64_t sum = 0;
    for (const std::int16_t v : s) sum += v;
    const double mean = static_cast<double>(sum) / static_cast<double>(n);
    std::vector<double> x(n);
    double peak = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = s[i] - mean;
        peak = std::max(peak, std::abs(x[i]));
    }
    double g = 1.0;
    // A peak of 1000 asks for 25 and gets the cap of 4; 12500 gets 2; 30000 is lowered to 0.848.
    // Up to 400, and from 24000 to 26500, the gain stays 1.
    if (peak > 400.0 && peak < 24000.0) g = std::min(25000.0 / peak, 4.0);
    else if (peak > 26500.0) g = 25440.0 / peak;
    const std::size_t a = std::min<std::size_t>(n / 2, 128);
    // The fades cannot overlap: 256 samples give 128 and 128, and from 320 on the fade-out has its
    // full 192.
    const std::size_t b = std::min<std::size_t>(n - a, 192);
    Pcm16 out(n);
    for (std::size_t i = 0; i < n; ++i) {
        double u = g * x[i];
        const double mag = std::abs(u);
        // Above 21200 the curve continues with slope 1 and flattens toward 26500, so 26500 itself
        // becomes about 25236.
        if (mag > 21200.0) u = std::copysign(21200.0 + 5300.0 * std::tanh((mag - 21200.0) / 5300.0), u);
        if (i < a) u = u * static_cast<double>(i) / static_cast<double>(a);
        if (i >= n - b) u = u * static_cast<double>(n - 1 - i) / static_cast<double>(b);
        out[i] = static_cast<std::int16_t>(std::clamp(std::round(u), -32767.0, 32767.0));
    }
    return out;
}

// The header holds the first sample, low byte first, then step index 0 and a zero byte. The first
// sample is coded again as a difference of 0. Empty input gives four zero bytes.
ClockAdpcmClip encode_ima_adpcm(std::span<const std::int16_t> samples) {
    ClockAdpcmClip out;
    if (samples.empty()) return ClockAdpcmClip(4, 0);
    std::int32_t predictor = samples[0];
    std::int32_t index = 0;
    const auto p = static_cast<std::uint16_t>(samples[0]);
    out = {static_cast<std::uint8_t>(p & 0xFF), static_cast<std::uint8_t>(p >> 8), 0, 0};
    // Changes predictor and index on each call, so samples must be passed in order. With step 7
    // and a difference of 10, bits 4 and 2 are set, the predictor moves by 7 + 3 = 10 and the
    // index rises by 6.
    auto code_of = [&](std::int32_t x) {
        const std::int32_t step = kStepTable[static_cast<std::size_t>(index)];
        std::int32_t d = x - predictor;
        std::uint8_t code = 0;
        if (d < 0) {
            code = 8;
            d = -d;
        }
        std::int32_t vp = step >> 3;
        if (d >= step) {
            code |= 4;
            d -= step;
            vp += step;
        }
        if (d >= step >> 1) {
            code |= 2;
            d -= step >> 1;
            vp += step >> 1;
        }
        if (d >= step >> 2) {
            code |= 1;
            vp += step >> 2;
        }
        // Follows the decoder's rebuilt value instead of the input, so quantising errors do not
        // pile up.
        predictor = std::clamp(code & 8 ? predictor - vp : predictor + vp, -32768, 32767);
        index = std::clamp(index + kIndexAdjust[code], 0, 88);
        return code;
    };
    for (std::size_t k = 0; k < samples.size(); k += 2) {
        const std::uint8_t lo = code_of(samples[k]);
        // Two statements fix the order of the calls, low nibble first. An odd count repeats the
        // last sample to fill the byte.
        const std::uint8_t hi = code_of(samples[std::min(k + 1, samples.size() - 1)]);
        out.push_back(static_cast<std::uint8_t>(lo | (hi << 4)));
    }
    return out;
}

Pcm16 decode_ima_adpcm(std::span<const std::uint8_t> clip) {
    std::int32_t predictor = static_cast<std::int16_t>(static_cast<std::uint16_t>(clip[0] | (clip[1] << 8)));
    // The header byte can hold up to 255, which would run past the table.
    std::int32_t index = std::min<std::int32_t>(clip[2], 88);
    Pcm16 out;
    auto apply = [&](std::uint8_t code) {
        const std::int32_t step = kStepTable[static_cast<std::size_t>(index)];
        std::int32_t vp = step >> 3;
        if (code & 4) vp += step;
        if (code & 2) vp += step >> 1;
        if (code & 1) vp += step >> 2;
        predictor = std::clamp(code & 8 ? predictor - vp : predictor + vp, -32768, 32767);
        index = std::clamp(index + kIndexAdjust[code & 0x0F], 0, 88);
        out.push_back(static_cast<std::int16_t>(predictor));
    };
    for (std::size_t i = 4; i < clip.size(); ++i) {
        apply(clip[i] & 0x0F);
        apply(clip[i] >> 4);
    }
    return out;
}

// Five harmonics under a slow envelope, plus noise from a wrapping 32-bit generator. The seed
// picks pitch, loudness (2000 to 20000 in seven levels) and noise.
Pcm16 test_audio(std::size_t n, std::uint32_t rate, std::uint32_t seed) {
    Pcm16 s(n);
    std::uint32_t noise = seed * 2654435761u + 1;
    const double loud = 2000.0 + (seed % 7) * 3000.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 2.3 * t + seed);
        double v = 0;
        for (int h = 1; h <= 5; ++h) v += std::sin(2 * std::numbers::pi * (130.0 + 17 * (seed % 5)) * h * t) / h;
        noise = noise * 1664525u + 1013904223u;
        v = loud * env * v + static_cast<double>(static_cast<std::int32_t>(noise >> 16) - 32768) / 16;
        // Every few thousand samples a burst of full-scale values.
        if ((i / 257) % 13 == 5) v = (noise & 0x8000) ? 40000.0 : -40000.0;
        // The clamp brings the bursts of 40000 to full scale. They last 257 samples in every 3341
        // and first appear at sample 1285, so shorter signals have none.
        s[i] = static_cast<std::int16_t>(std::clamp(std::lround(v), -32768l, 32767l));
    }
    return s;
}

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

}  // namespace vantrel::media::reference
