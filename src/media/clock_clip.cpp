#include "media/clock_clip.hpp"

#include <algorithm>
#include <cmath>

#include "media/ima_adpcm.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"

namespace vantrel::media {
namespace {

constexpr std::size_t kMinProcessedSamples = 256;
constexpr double kKnee = 21200.0;
constexpr double kKneeRange = 5300.0;

double gain_for_peak(double peak) {
    if (peak > 400.0 && peak < 24000.0) return std::min(25000.0 / peak, 4.0);
    if (peak > 26500.0) return 25440.0 / peak;
    return 1.0;
}

}  // namespace

Pcm16 join_pcm_with_gap(std::span<const std::int16_t> first, std::span<const std::int16_t> second) {
    Pcm16 out;
    if (!first.empty() && !second.empty()) {
        out.reserve(first.size() + kJoinGapSamples + second.size());
        out.insert(out.end(), first.begin(), first.end());
        out.insert(out.end(), kJoinGapSamples, 0);
        out.insert(out.end(), second.begin(), second.end());
    } else if (!first.empty()) {
        out.assign(first.begin(), first.end());
    } else {
        out.assign(second.begin(), second.end());
    }
    return out;
}

Pcm16 prepare_speech_for_clock(std::span<const std::int16_t> s) {
    const std::size_t n = s.size();
    if (n < kMinProcessedSamples) return Pcm16(s.begin(), s.end());

    std::int64_t sum = 0;
    std::int32_t lowest = 32767;
    std::int32_t highest = -32768;
    for (const std::int16_t v : s) {
        sum += v;
        lowest = std::min<std::int32_t>(lowest, v);
        highest = std::max<std::int32_t>(highest, v);
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(n);
    // The peak of |v - mean| over all samples: rounding keeps the order of
    // v - mean, so it is reached at the lowest or the highest sample.
    const double peak = std::max(std::abs(highest - mean), std::abs(lowest - mean));
    const double g = gain_for_peak(peak);

    // The levelled, soft-limited value of a sample depends on nothing else.
    const auto level = [&](std::int16_t v) {
        double u = g * (v - mean);
        const double mag = std::abs(u);
        if (mag > kKnee) u = std::copysign(kKnee + kKneeRange * std::tanh((mag - kKnee) / kKneeRange), u);
        return u;
    };
    const auto rounded = [](double u) { return round_to_pcm16(u, -32767); };

    // Fade-in [0, a) and fade-out [n - b, n) never overlap (b <= n - a).
    const std::size_t a = std::min<std::size_t>(n / 2, 128);
    const std::size_t b = std::min<std::size_t>(n - a, 192);
    Pcm16 out(n);
    for (std::size_t i = 0; i < a; ++i)
        out[i] = rounded(level(s[i]) * static_cast<double>(i) / static_cast<double>(a));
    for (std::size_t i = n - b; i < n; ++i)
        out[i] = rounded(level(s[i]) * static_cast<double>(n - 1 - i) / static_cast<double>(b));

    // Between the fades the output is a function of the sample's value alone:
    // where the clip is long against its range of values, a table of that
    // function is cheaper than working it out sample by sample.
    const auto range = static_cast<std::size_t>(highest - lowest + 1);
    if (n - a - b < range) {
        for (std::size_t i = a; i < n - b; ++i) out[i] = rounded(level(s[i]));
        return out;
    }
    Pcm16 table(range);
    for (std::size_t k = 0; k < range; ++k)
        table[k] = rounded(level(static_cast<std::int16_t>(lowest + static_cast<std::int32_t>(k))));
    for (std::size_t i = a; i < n - b; ++i) out[i] = table[static_cast<std::size_t>(s[i] - lowest)];
    return out;
}

Result<ClockAdpcmClip> wav_to_clock_adpcm(std::span<const std::uint8_t> wav,
                                          std::span<const std::int16_t> prefix) {
    VANTREL_TRY(auto parsed, parse_wav(wav));
    Pcm16 prepared;
    if (parsed.sample_rate == kClockSampleRate) {
        prepared = prepare_speech_for_clock(parsed.samples);  // the resampler would only copy
    } else {
        VANTREL_TRY(auto at16k, resample_pcm16_to_16k(parsed.sample_rate, parsed.samples));
        prepared = prepare_speech_for_clock(at16k);
    }
    if (!prefix.empty()) prepared = join_pcm_with_gap(prefix, prepared);
    return encode_ima_adpcm(prepared);
}

}  // namespace vantrel::media
