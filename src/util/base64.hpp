#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::util {

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict standard Base64: length a multiple of 4, padding only at the end,
// no whitespace, unused bits of the last symbol zero. Anything else gives none.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Lower-case hexadecimal of bytes.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Fills `out` from exactly 2 * out.size() lower-case hexadecimal digits, high
// digit first. Anything else (upper-case digits included) gives false.
bool parse_lower_hex_into(std::string_view text, std::span<std::uint8_t> out);

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parse_lower_hex(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    if (!parse_lower_hex_into(text, out)) return std::nullopt;
    return out;
}

}  // namespace vantrel::util
