#include "media/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "media/resample_window.hpp"

namespace vantrel::media {
namespace {

// The definition; the phase table below must reproduce it exactly.
double window_at(std::span<const std::int16_t> s, std::size_t i, double q, double w) {
    return triangular_window(s.size(), i, q, w, [&](std::uint64_t j) { return s[j]; });
}

// Where i * q is exact in binary (q = p / 2^k, which is the case when 125
// divides the rate: 24, 32, 48, 96 kHz, ...), output i and output i + period
// sit at the same fraction of an input sample, period * q inputs apart, and
// every difference j - c the weights are made of is exact too. Their weights
// are then the same doubles, so one table per phase replaces the per-sample
// arithmetic without changing a bit of the result. Other rates (44.1 and
// 22.05 kHz among them) have positions that binary rounds differently from
// one period to the next, so they keep the per-sample weights.
struct Phase {
    std::int64_t first = 0;  // first input with a positive weight, relative to the period's start
    std::size_t offset = 0;  // where its weights start in PhaseTable::weights
    std::size_t count = 0;
    double sum = 0.0;        // the weights added up in order
};

// No phases: the rate has no table.
struct PhaseTable {
    std::int64_t advance = 0;  // inputs per period (period * q)
    std::vector<Phase> phases;
    std::vector<double> weights;
};

PhaseTable phase_table(std::uint32_t source_rate, double q, double w) {
    if (source_rate % 125 != 0) return {};
    // q = (rate / 125) / 128; the period is the denominator once reduced.
    const std::uint32_t p = source_rate / 125;
    const std::uint32_t period = 128 / std::gcd<std::uint32_t>(p, 128);
    PhaseTable t;
    t.advance = static_cast<std::int64_t>(p) * period / 128;
    for (std::uint32_t ph = 0; ph < period; ++ph) {
        const double c = static_cast<double>(ph) * q;
        Phase phase;
        phase.offset = t.weights.size();
        for (std::int64_t j = ceil_i64(c - w); j <= floor_i64(c + w); ++j) {
            const double wt = 1.0 - std::abs(static_cast<double>(j) - c) / w;
            if (!(wt > 0.0)) continue;
            if (phase.count == 0) phase.first = j;
            // Positive weights form one run, falling off on both sides of c.
            if (j != phase.first + static_cast<std::int64_t>(phase.count)) return {};
            t.weights.push_back(wt);
            phase.sum += wt;
            ++phase.count;
        }
        if (phase.count == 0) return {};
        t.phases.push_back(phase);
    }
    return t;
}

// The unsmoothed window values of outputs 0, 1, 2, ... in turn: from the
// phase table where every positively weighted input lies inside the signal,
// by definition elsewhere.
class Windows {
public:
    Windows(std::span<const std::int16_t> s, std::uint32_t source_rate, double q, double w)
        : s_(s), q_(q), w_(w), table_(phase_table(source_rate, q, w)) {}

    // The next len values as fractions: value = num[t] / den[t]. The divisions
    // are left to the caller, where they run side by side.
    void next(std::size_t len, double* num, double* den) {
        for (std::size_t t = 0; t < len; ++t) {
            const std::size_t i = i_++;
            den[t] = 1.0;
            if (table_.phases.empty()) {
                num[t] = window_at(s_, i, q_, w_);
                continue;
            }
            if (ph_ == table_.phases.size()) {
                ph_ = 0;
                base_ += table_.advance;
            }
            const Phase& phase = table_.phases[ph_++];
            const std::int64_t j0 = base_ + phase.first;
            if (j0 < 0 || j0 + static_cast<std::int64_t>(phase.count) > static_cast<std::int64_t>(s_.size())) {
                num[t] = window_at(s_, i, q_, w_);
                continue;
            }
            const std::int16_t* in = s_.data() + j0;
            const double* wt = table_.weights.data() + phase.offset;
            double acc = 0.0;
            for (std::size_t k = 0; k < phase.count; ++k) acc += wt[k] * in[k];
            num[t] = acc;
            den[t] = phase.sum;
        }
    }

private:
    std::span<const std::int16_t> s_;
    double q_;
    double w_;
    PhaseTable table_;
    std::size_t i_ = 0;
    std::size_t ph_ = 0;
    std::int64_t base_ = 0;
};

// Outputs whose window values are made before they are smoothed.
constexpr std::size_t kBlock = 256;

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
            const std::size_t i0 = std::min(static_cast<std::size_t>(p), n - 1);  // p >= 0: floor
            const std::size_t i1 = std::min(i0 + 1, n - 1);
            const double f = p - static_cast<double>(i0);
            out[i] = round_to_pcm16((1.0 - f) * s[i0] + f * s[i1]);
        }
        return out;
    }

    // A light 3-tap smoothing over the window values; the first and last
    // outputs keep theirs. Window values are made a block at a time, so the
    // smoothing runs over plain arrays without a copy of the whole output.
    Windows windows(s, source_rate, q, std::max(q, 1.25));
    const std::size_t count = out.size();
    // y[0] and y[1] carry the values of the two outputs before the block.
    std::array<double, kBlock + 2> y{};
    std::array<double, kBlock> den{};
    for (std::size_t start = 0; start < count;) {
        const std::size_t len = std::min(kBlock, count - start);
        windows.next(len, y.data() + 2, den.data());
        for (std::size_t t = 0; t < len; ++t) y[t + 2] /= den[t];  // x / 1.0 is x
        if (start == 0) out[0] = round_to_pcm16(y[2]);
        // Outputs start - 1 .. start + len - 2 now have both neighbours;
        // output start + t - 1 is smoothed from y[t], y[t + 1], y[t + 2].
        for (std::size_t t = start == 0 ? 2 : 0; t < len; ++t)
            out[start + t - 1] = round_to_pcm16(0.15 * y[t] + 0.7 * y[t + 1] + 0.15 * y[t + 2]);
        y[0] = y[len];
        y[1] = y[len + 1];
        start += len;
    }
    if (count > 1) out[count - 1] = round_to_pcm16(y[1]);
    return out;
}

}  // namespace vantrel::media

namespace vantrel::media {

Pcm16 resample_16k_to_24k(std::span<const std::int16_t> samples) {
    const std::size_t n = samples.size();
    Pcm16 out(n * 3 / 2);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const std::size_t i = 2 * k / 3;
        const auto r = static_cast<std::int32_t>(2 * k - 3 * i);
        const std::size_t j = i + 1 < n ? i + 1 : i;
        out[k] = static_cast<std::int16_t>((samples[i] * (3 - r) + samples[j] * r) / 3);
    }
    return out;
}

}  // namespace vantrel::media
