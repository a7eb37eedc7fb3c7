#pragma once
// PackBits16 over big-endian RGB565: the clock's one picture coding.
#include <cstdint>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace vantrel::media {

// Frames from the clock are at most this wide and high (its screen is 320x240).
inline constexpr std::uint32_t kMaxFrameWidth = 1024;
inline constexpr std::uint32_t kMaxFrameHeight = 1024;
inline constexpr std::uint64_t kMaxFramePixels =
    static_cast<std::uint64_t>(kMaxFrameWidth) * kMaxFrameHeight;

// The longest PackBits16 stream that can describe `pixel_count` pixels: one
// 3-byte packet per pixel (a 1-pixel literal or repeat) is the worst case.
constexpr std::uint64_t max_packbits16_len(std::uint64_t pixel_count) { return 3 * pixel_count; }

// Decodes to exactly pixel_count * 2 bytes of RGB565. Errors:
// "Truncated PackBits16 repeat packet", "PackBits16 repeat overflow beyond
// expected framebuffer size", "Truncated PackBits16 literal packet",
// "PackBits16 literal overflow beyond expected framebuffer size",
// "Decoded pixel byte mismatch: got {n}, expected {m}", and a refusal of
// pixel counts above kMaxFramePixels before anything is allocated.
Result<std::vector<std::uint8_t>> decode_packbits16(std::span<const std::uint8_t> data,
                                                    std::uint64_t pixel_count);

// RGB565 (high byte first) to RGBA8888 with alpha 255; each channel widened by
// repeating its top bits. An odd trailing byte is ignored.
std::vector<std::uint8_t> rgb565_to_rgba(std::span<const std::uint8_t> pixels);

}  // namespace vantrel::media
