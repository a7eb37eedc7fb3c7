#pragma once
// The triangular window the 16 kHz resampler is defined by, shared by the
// whole-buffer resampler and the streamed one so both give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vantrel::media {

// floor and ceil for values far inside the int64 range, without libm.
inline std::int64_t floor_i64(double x) {
    const auto t = static_cast<std::int64_t>(x);
    return t - (static_cast<double>(t) > x);
}

inline std::int64_t ceil_i64(double x) {
    const auto t = static_cast<std::int64_t>(x);
    return t + (static_cast<double>(t) < x);
}

// Output i of `n` inputs read through `input(j)`, centred on input position
// c = i * q with half-width w: the weighted mean of the inputs with a
// positive weight, or the nearest input when none has one.
template <class Input>
double triangular_window(std::uint64_t n, std::uint64_t i, double q, double w, const Input& input) {
    const double c = static_cast<double>(i) * q;
    const auto first = static_cast<std::uint64_t>(std::max<std::int64_t>(ceil_i64(c - w), 0));
    const std::uint64_t last = std::min(static_cast<std::uint64_t>(floor_i64(c + w)), n - 1);
    double acc = 0.0;
    double weights = 0.0;
    for (std::uint64_t j = first; j <= last; ++j) {
        const double wt = 1.0 - std::abs(static_cast<double>(j) - c) / w;
        if (wt > 0.0) {
            acc += wt * input(j);
            weights += wt;
        }
    }
    if (weights > 0.0) return acc / weights;
    const auto t = static_cast<std::uint64_t>(c);  // c >= 0: std::round as truncation plus the half
    const std::uint64_t k = t + (c - static_cast<double>(t) >= 0.5);
    return static_cast<double>(input(std::min(k, n - 1)));
}

}  // namespace vantrel::media
