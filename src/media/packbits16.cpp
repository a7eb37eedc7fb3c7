/*
 * Expands the clock's run-length coded frames into RGB565 bytes and turns such bytes into RGBA for
 * display. The decoder walks the stream packet by packet with two cursors, one for input read and
 * one for output filled, and checks both before each copy. Its result keeps the high byte first,
 * which is the order the RGBA conversion reads.
 */
#include "media/packbits16.hpp"

#include <cstring>
#include <string>

namespace vantrel::media {

Result<std::vector<std::uint8_t>> decode_packbits16(std::span<const std::uint8_t> data,
                                                    std::uint64_t pixel_count) {
    // The cap comes before the doubling and the allocation, so the buffer is at most 2097152
    // bytes.
    if (pixel_count > kMaxFramePixels)
        return make_error("Frame too large: " + std::to_string(pixel_count) + " pixels (max " +
                          std::to_string(kMaxFramePixels) + ")");
    const std::size_t expected = static_cast<std::size_t>(pixel_count) * 2;
    // Sized once; `written` tracks the filled part, so no per-packet growth.
    std::vector<std::uint8_t> out(expected);
    std::size_t written = 0;
    std::size_t pos = 0;
    const std::size_t len = data.size();
    while (pos < len) {
        const std::uint8_t c = data[pos];
        if (c >= 0x80) {
            if (len - pos < 3) return make_error("Truncated PackBits16 repeat packet");
            // The low seven bits hold the count less one: 0x82 repeats the next two bytes as 3
            // pixels, filling 6 bytes.
            const std::size_t n = static_cast<std::size_t>(c & 0x7F) + 1;
            // `written` stays at or below `expected`, so the subtraction cannot wrap.
            if (2 * n > expected - written)
                return make_error("PackBits16 repeat overflow beyond expected framebuffer size");
            const std::uint8_t hi = data[pos + 1];
            const std::uint8_t lo = data[pos + 2];
            std::uint8_t* dst = out.data() + written;
            for (std::size_t i = 0; i < n; ++i) {
                dst[2 * i] = hi;
                dst[2 * i + 1] = lo;
            }
            written += 2 * n;
            pos += 3;
        } else {
            // A literal counts pixels, not bytes: 0x02 announces 3 pixels, so 6 bytes follow and
            // `pos` moves on by 7.
            const std::size_t run = 2 * (static_cast<std::size_t>(c) + 1);
            if (len - pos - 1 < run) return make_error("Truncated PackBits16 literal packet");
            if (run > expected - written)
                return make_error("PackBits16 literal overflow beyond expected framebuffer size");
            std::memcpy(out.data() + written, data.data() + pos + 1, run);
            written += run;
            pos += 1 + run;
        }
    }
    // Too much output was refused in the loop; this catches a stream that stops early on a packet
    // boundary.
    if (written != expected)
        return make_error("Decoded pixel byte mismatch: got " + std::to_string(written) + ", expected " +
                          std::to_string(expected));
    return out;
}

std::vector<std::uint8_t> rgb565_to_rgba(std::span<const std::uint8_t> pixels) {
    const std::size_t count = pixels.size() / 2;
    std::vector<std::uint8_t> out(count * 4);
    const std::uint8_t* src = pixels.data();
    std::uint8_t* dst = out.data();
    for (std::size_t i = 0; i < count; ++i, src += 2, dst += 4) {
        const std::uint8_t hi = src[0];
        const std::uint8_t lo = src[1];
        dst[0] = static_cast<std::uint8_t>((hi & 0xF8) | (hi >> 5));
        // Green's six bits straddle both bytes: three from `hi`, three from `lo`, then its top two
        // again, so 63 becomes 255.
        dst[1] = static_cast<std::uint8_t>(((hi & 0x07) << 5) | ((lo >> 5) << 2) | ((hi >> 1) & 0x03));
        dst[2] = static_cast<std::uint8_t>((lo << 3) | ((lo >> 2) & 0x07));
        dst[3] = 255;
    }
    return out;
}

}  // namespace vantrel::media
