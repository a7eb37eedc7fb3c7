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
    for (const std::int16_t v : s) sum += v;
    const double mean = static_cast<double>(sum) / static_cast<double>(n);
    // x[i] = s[i] - mean is recomputed where needed instead of kept as a copy.
    double peak = 0.0;
    for (const std::int16_t v : s) peak = std::max(peak, std::abs(v - mean));
    const double g = gain_for_peak(peak);

    const std::size_t a = std::min<std::size_t>(n / 2, 128);
    const std::size_t b = std::min<std::size_t>(n - a, 192);
    Pcm16 out(n);
    for (std::size_t i = 0; i < n; ++i) {
        double u = g * (s[i] - mean);
        const double mag = std::abs(u);
        if (mag > kKnee) u = std::copysign(kKnee + kKneeRange * std::tanh((mag - kKnee) / kKneeRange), u);
        if (i < a) u = u * static_cast<double>(i) / static_cast<double>(a);
        if (i >= n - b) u = u * static_cast<double>(n - 1 - i) / static_cast<double>(b);
        out[i] = static_cast<std::int16_t>(std::clamp(std::round(u), -32767.0, 32767.0));
    }
    return out;
}

Result<ClockAdpcmClip> wav_to_clock_adpcm(std::span<const std::uint8_t> wav,
                                          std::span<const std::int16_t> prefix) {
    VANTREL_TRY(auto parsed, parse_wav(wav));
    VANTREL_TRY(auto at16k, resample_pcm16_to_16k(parsed.sample_rate, parsed.samples));
    Pcm16 prepared = prepare_speech_for_clock(at16k);
    if (!prefix.empty()) prepared = join_pcm_with_gap(prefix, prepared);
    return encode_ima_adpcm(prepared);
}

}  // namespace vantrel::media
