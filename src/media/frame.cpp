/*
 * Turns the two forms of a screen picture into one ScreenCapture. For a USB shot the begin line is
 * parsed and bounded first, then the run-length data is decoded, checked against the announced CRC
 * and widened to RGBA; a bitmap goes straight to RGBA. Both end as Base64 text with a hex CRC and
 * a tag for the route, ready for the JSON form.
 */
#include "media/frame.hpp"

#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <vector>

#include "media/bmp.hpp"
#include "media/packbits16.hpp"
#include "util/base64.hpp"

namespace vantrel::media {
namespace {

// Digits in the given base with an optional leading "+", nothing else.
template <class T>
bool parse_unsigned(std::string_view s, int base, T& out) {
    // from_chars takes no leading plus sign itself, so it is removed here.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    // Reaching the end rules out trailing text such as "12a"; a number too large for T fails
    // through ec.
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Result<FrameBufferHeader> parse_frame_buffer_header(std::string_view line) {
    if (!line.starts_with(kFrameBeginMarker)) return make_error("malformed_fb_begin");
    std::string_view rest = line.substr(kFrameBeginMarker.size());
    // Tested on the text after the marker, so the subtraction of 2 below cannot wrap.
    if (!rest.ends_with("@@")) return make_error("malformed_fb_begin");
    const std::string_view fields_text = rest.substr(0, rest.size() - 2);

    std::vector<std::string_view> fields;
    // Empty fields are kept: "240::0:10" splits into four, passes the count check and then fails
    // as bad_h.
    for (std::size_t start = 0;;) {
        const std::size_t colon = fields_text.find(':', start);
        fields.push_back(fields_text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (fields.size() != 4) return make_error("bad_fb_begin:" + std::string(fields_text));

    FrameBufferHeader h;
    if (!parse_unsigned(fields[0], 10, h.width)) return make_error("bad_w");
    if (!parse_unsigned(fields[1], 10, h.height)) return make_error("bad_h");
    // The reset matters: for "12zz" from_chars has already stored 0x12 before the trailing text is
    // noticed. A value of 0 then turns the CRC check off.
    if (!parse_unsigned(fields[2], 16, h.crc32)) h.crc32 = 0;
    if (!parse_unsigned(fields[3], 10, h.rle_len)) return make_error("bad_rle_len");

    if (h.width > kMaxFrameWidth || h.height > kMaxFrameHeight)
        return make_error("fb_too_large: " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                          " (max " + std::to_string(kMaxFrameWidth) + "x" +
                          std::to_string(kMaxFrameHeight) + ")");
    const std::uint64_t max_rle = max_packbits16_len(static_cast<std::uint64_t>(h.width) * h.height);
    if (h.rle_len > max_rle)
        return make_error("fb_rle_len_too_large: " + std::to_string(h.rle_len) + " (max " +
                          std::to_string(max_rle) + ")");
    return h;
}

// crc32_z takes the length as a size_t, where plain crc32 would narrow it to uInt.
std::uint32_t frame_crc32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(::crc32_z(0L, bytes.data(), bytes.size()));
}

std::string crc32_hex(std::uint32_t crc) {
    // Eight digits and the terminator; 0x1A2B becomes "00001A2B".
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(crc));
    return buf;
}

Result<ScreenCapture> screen_capture_from_frame(const FrameBufferHeader& header,
                                                std::span<const std::uint8_t> rle) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(header.width) * header.height;
    VANTREL_TRY(const auto rgb565, decode_packbits16(rle, pixels));
    const std::uint32_t crc = frame_crc32(rgb565);
    // The comparison uses the RGB565 bytes, before they are widened. The computed CRC goes into
    // the capture even when none was announced.
    if (header.crc32 != 0 && header.crc32 != crc)
        return make_error("shot_crc_mismatch: got " + crc32_hex(crc) + " expected " + crc32_hex(header.crc32));
    return ScreenCapture{header.width, header.height, util::base64_encode(rgb565_to_rgba(rgb565)),
                         crc32_hex(crc), "usb"};
}

// The CRC here covers RGBA bytes, so it is not comparable with that of a USB capture of the same
// picture.
Result<ScreenCapture> screen_capture_from_bmp(std::span<const std::uint8_t> body) {
    VANTREL_TRY(const auto img, bmp24_to_rgba(body));
    return ScreenCapture{img.width, img.height, util::base64_encode(img.rgba),
                         crc32_hex(frame_crc32(img.rgba)), "http"};
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
nlohmann::ordered_json screen_capture_to_json(const ScreenCapture& capture) {
    nlohmann::ordered_json j;
    j["width"] = capture.width;
    j["height"] = capture.height;
    j["rgba_b64"] = capture.rgba_b64;
    j["crc32"] = capture.crc32;
    j["via"] = capture.via;
    return j;
}

}  // namespace vantrel::media
