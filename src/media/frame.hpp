#pragma once
// The clock's screen picture: the frame-buffer header of a USB shot, the
// decoding of a shot or a LAN bitmap into one ScreenCapture, and its JSON form.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::media {

struct ScreenCapture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba_b64;  // Base64 of width * height * 4 RGBA bytes, top row first
    std::string crc32;     // 8 upper-case hex digits
    std::string via;       // "usb" or "http"
    bool operator==(const ScreenCapture&) const = default;
};

// The four fields of "@@HIL_FB_BEGIN:<width>:<height>:<crc32>:<rle_len>@@".
struct FrameBufferHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t crc32 = 0;  // of the decoded RGB565 bytes; 0 = no check
    std::uint64_t rle_len = 0;
    bool operator==(const FrameBufferHeader&) const = default;
};

inline constexpr std::string_view kFrameBeginMarker = "@@HIL_FB_BEGIN:";

// Parses the begin line from its marker to the end of the line. Errors:
// "malformed_fb_begin", "bad_fb_begin:" + fields, "bad_w", "bad_h",
// "bad_rle_len" (first failure wins; a crc32 that is not hexadecimal is 0).
// Sizes the clock's screen cannot produce are refused before the caller
// reserves anything: "fb_too_large: WxH (max 1024x1024)" and
// "fb_rle_len_too_large: N (max M)" where M = max_packbits16_len(W * H).
Result<FrameBufferHeader> parse_frame_buffer_header(std::string_view line);

// Standard CRC-32 (zlib, PNG) and its 8-digit upper-case hex form.
std::uint32_t frame_crc32(std::span<const std::uint8_t> bytes);
std::string crc32_hex(std::uint32_t crc);

// Decodes the collected PackBits16 bytes of a USB shot for header.width x
// header.height pixels, checks the announced CRC of the RGB565 bytes (when not
// 0) and builds the capture with via "usb". Errors: those of
// decode_packbits16, and "shot_crc_mismatch: got XXXXXXXX expected YYYYYYYY".
Result<ScreenCapture> screen_capture_from_frame(const FrameBufferHeader& header,
                                                std::span<const std::uint8_t> rle);

// A LAN bitmap as a capture with via "http"; the CRC is that of the RGBA bytes.
// Errors: those of bmp24_to_rgba.
Result<ScreenCapture> screen_capture_from_bmp(std::span<const std::uint8_t> body);

// {"width", "height", "rgba_b64", "crc32", "via"} in this order.
nlohmann::ordered_json screen_capture_to_json(const ScreenCapture& capture);

}  // namespace vantrel::media
