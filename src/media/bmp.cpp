/*
 * Turns a 24-bit BMP held in memory into a top-down RGBA image. The checks run in order: length,
 * signature, format, size limits, and then that the pixel rows fit in the body, so the copy loop
 * can index without tests of its own.
 */
#include "media/bmp.hpp"

#include <cstdlib>
#include <string>

#include "media/packbits16.hpp"

namespace vantrel::media {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

Result<RgbaImage> bmp24_to_rgba(std::span<const std::uint8_t> body) {
    // The header fields read below end at byte 29, so this one length test covers them.
    if (body.size() < 54) return make_error("BMP too short: " + std::to_string(body.size()) + " bytes");
    if (body[0] != 'B' || body[1] != 'M') return make_error("Not a BMP file");

    const std::uint64_t offset = le32(body.data() + 10);
    // Signed fields widened to 64 bits, so |INT32_MIN| is representable.
    const std::int64_t width = static_cast<std::int32_t>(le32(body.data() + 18));
    const std::int64_t height = static_cast<std::int32_t>(le32(body.data() + 22));
    const unsigned bpp = static_cast<unsigned>(body[28] | (body[29] << 8));
    if (width < 1 || height == 0 || bpp != 24)
        return make_error("Unsupported BMP: width=" + std::to_string(width) + " height=" +
                          std::to_string(height) + " bits=" + std::to_string(bpp));

    const std::uint64_t rows = static_cast<std::uint64_t>(std::llabs(height));
    const std::uint64_t cols = static_cast<std::uint64_t>(width);
    if (cols > kMaxFrameWidth || rows > kMaxFrameHeight)
        return make_error("BMP too large: " + std::to_string(cols) + "x" + std::to_string(rows) +
                          " (max " + std::to_string(kMaxFrameWidth) + "x" +
                          std::to_string(kMaxFrameHeight) + ")");
    // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and 15 + 3 rounded down
    // gives 16.
    const std::uint64_t stride = (cols * 3 + 3) & ~std::uint64_t{3};
    if (offset + stride * rows > body.size()) return make_error("BMP pixel data runs past the end");

    RgbaImage img;
    img.width = static_cast<std::uint32_t>(cols);
    img.height = static_cast<std::uint32_t>(rows);
    img.rgba.resize(static_cast<std::size_t>(cols * rows * 4));
    std::uint8_t* dst = img.rgba.data();
    for (std::uint64_t r = 0; r < rows; ++r) {
        // A positive height means the bottom row is stored first: with 3 rows, r = 0 reads row 2.
        // A negative height means the top row comes first, and rows are read in order.
        const std::uint64_t src_row = height < 0 ? r : rows - 1 - r;
        const std::uint8_t* src = body.data() + offset + stride * src_row;
        for (std::uint64_t x = 0; x < cols; ++x, src += 3, dst += 4) {
            // Stored pixels run blue, green, red; no alpha is read from the source, so each gets
            // full opacity.
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = 255;
        }
    }
    return img;
}

}  // namespace vantrel::media
