/*
 * Looks up one member of an object and converts it according to the number kind the JSON library
 * stored. An absent key and an unsuitable type both give nothing, so callers cannot tell them
 * apart.
 */
#include "util/json_fields.hpp"

#include <cmath>
#include <limits>

namespace vantrel::util {

std::optional<std::int64_t> json_i64_field(const Json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // The library counts unsigned values as integers too, so the second test leaves those to the
    // clamp below.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        // Clamped rather than wrapped: a huge positive value must not turn negative.
        return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    if (it->is_number_float()) {
        double d = std::round(it->get<double>());  // halves away from zero
        if (std::isnan(d)) return std::nullopt;
        // The bound is 2^63, because the signed maximum has no exact double and casting 2^63 would
        // be undefined. Infinities are clamped here as well.
        if (d >= 9223372036854775808.0) return kMax;
        if (d <= -9223372036854775808.0) return kMin;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> json_text_field(const Json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return std::nullopt;
}

}  // namespace vantrel::util
