#pragma once
// 24-bit BMP, the form the clock's LAN API serves its screen in.
#include <cstdint>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace vantrel::media {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;         // always positive, whatever the row order
    std::vector<std::uint8_t> rgba;   // rows top to bottom, R G B 255
};

// Reads an uncompressed 24-bit BMP (rows bottom-up for a positive height,
// top-down for a negative one, each padded to 4 bytes). Only the pixel data
// offset, width, height and bit depth are read. Refuses bodies shorter than 54
// bytes or not starting with "BM", width < 1, height 0, other bit depths,
// pictures beyond kMaxFrameWidth x kMaxFrameHeight, and pixel data running
// past the end, all before allocating.
Result<RgbaImage> bmp24_to_rgba(std::span<const std::uint8_t> body);

}  // namespace vantrel::media
