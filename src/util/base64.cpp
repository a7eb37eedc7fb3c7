/*
 * Converts bytes to and from Base64 and lower-case hexadecimal text. Encoding can't fail, while
 * both parsers check every character and refuse whatever the encoders here would not have written,
 * so each value has exactly one accepted text. The Base64 decoder looks symbols up in a table
 * built at compile time from the encoder's alphabet, which keeps the two directions in step.
 */
#include "util/base64.hpp"

#include <array>

namespace vantrel::util {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: 'A' gives 0, '/' gives 63, and a byte outside the alphabet gives -1, which
// the decoder takes as a refusal.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // Three bytes become one 24-bit number, read as four 6-bit indexes: "Man" is 0x4D616E,
        // indexes 19, 22, 5 and 46, so "TWFu".
        std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = in.size() - i;
    // A single byte fills 8 of the 12 bits two symbols carry, and the other four are zero: "M"
    // gives "TQ==".
    if (rest == 1) {
        std::uint32_t n = in[i] << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Empty text passes this test and decodes to an empty vector, not to nullopt.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=') {
                // Padding only in the last group, only in its last two places,
                // and nothing but padding after it.
                if (!last || j < 2) return std::nullopt;
                ++pad;
                // Padding still shifts, so the data bytes sit at the same places in n whatever the
                // padding.
                n <<= 6;
                continue;
            }
            if (pad) return std::nullopt;
            int v = kTable[static_cast<unsigned char>(c)];
            if (v < 0) return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
        // Non-canonical encodings (stray low bits) are refused.
        if (pad == 1 && (n & 0xFF) != 0) return std::nullopt;
        // "TQ==" leaves n at 0x4D0000 and passes; "TR==" would give the same byte but leaves
        // 0x4D1000, so it is refused.
        if (pad == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    }
    return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

bool parse_lower_hex_into(std::string_view text, std::span<std::uint8_t> out) {
    // The length check keeps both digit reads below within the text.
    if (text.size() != 2 * out.size()) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        // Bytes before the bad digit have been stored by now, so after false the content of `out`
        // must not be used.
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

}  // namespace vantrel::util
