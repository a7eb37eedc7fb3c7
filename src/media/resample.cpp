#include "media/resample.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace vantrel::media {
namespace {

std::int16_t to_pcm16(double v) {
    return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

}  // namespace

Result<Pcm16> resample_pcm16_to_16k(std::uint32_t source_rate, std::span<const std::int16_t> s) {
    const std::size_t n = s.size();
    if (source_rate == kClockSampleRate || source_rate == 0 || n < 2) return Pcm16(s.begin(), s.end());
    if (source_rate < kMinSampleRate || source_rate > kMaxSampleRate)
        return make_error("Unsupported sample rate " + std::to_string(source_rate) + " Hz (allowed " +
                          std::to_string(kMinSampleRate) + ".." + std::to_string(kMaxSampleRate) + ")");

    const std::uint64_t m =
        std::max<std::uint64_t>(static_cast<std::uint64_t>(n) * kClockSampleRate / source_rate, 1);
    if (m > kMaxResampledSamples)
        return make_error("Resampled audio too long: " + std::to_string(m) + " samples (max " +
                          std::to_string(kMaxResampledSamples) + ")");
    const double q = static_cast<double>(source_rate) / static_cast<double>(kClockSampleRate);

    Pcm16 out(static_cast<std::size_t>(m));
    if (source_rate < kClockSampleRate) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double p = static_cast<double>(i) * q;
            const std::size_t i0 = std::min(static_cast<std::size_t>(std::floor(p)), n - 1);
            const std::size_t i1 = std::min(i0 + 1, n - 1);
            const double f = p - static_cast<double>(i0);
            out[i] = to_pcm16((1.0 - f) * s[i0] + f * s[i1]);
        }
        return out;
    }

    const double w = std::max(q, 1.25);
    const auto window = [&](std::size_t i) {
        const double c = static_cast<double>(i) * q;
        const double lo = std::max(std::ceil(c - w), 0.0);
        const auto first = static_cast<std::size_t>(lo);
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
        if (weights > 0.0) return acc / weights;
        const auto k = static_cast<std::size_t>(std::round(c));
        return static_cast<double>(s[std::min(k, n - 1)]);
    };

    // The smoothing reads unsmoothed neighbours only, so a sliding window of
    // three values replaces a full double-precision copy of the output.
    const std::size_t count = out.size();
    double prev = window(0);
    double cur = count > 1 ? window(1) : 0.0;
    out[0] = to_pcm16(prev);
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const double next = window(i + 1);
        out[i] = to_pcm16(0.15 * prev + 0.7 * cur + 0.15 * next);
        prev = cur;
        cur = next;
    }
    if (count > 1) out[count - 1] = to_pcm16(cur);
    return out;
}

}  // namespace vantrel::media
