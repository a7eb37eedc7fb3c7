#pragma once
// One picture of the clock's screen as RGBA: over USB the frame buffer comes
// as PackBits16 in Base64 lines between a begin and an end line; over the
// LAN as a 24-bit bitmap. Both end in one ScreenCapture.
//
// Everything here blocks; callers run it on the blocking pool.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "media/frame.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

using media::ScreenCapture;

inline constexpr std::string_view kScreenCapturePath = "/api/v1/screen/capture.bmp";
inline constexpr std::int64_t kScreenCaptureLanTimeoutMs = 1500;
inline constexpr auto kShotBeginWait = std::chrono::milliseconds(1600);
inline constexpr auto kShotDataWait = std::chrono::milliseconds(4500);
// Data lines may overshoot the announced length (the end line decides), but
// not by more than this.
inline constexpr std::uint64_t kShotOvershootLimit = 64 * 1024;

// One USB transaction: "@@HIL:SHOT@@", the frame lines, decoding and the CRC
// check. Errors: "shot_begin_timeout", the header texts of
// parse_frame_buffer_header (sizes beyond the clock's screen included),
// "truncated_fb_data", "b64_err: <fault>", "malformed_fb_end",
// "incomplete_shot (<received>/<rle_len>)",
// "shot_data_overflow (<received>/<rle_len>)", the decoder's texts,
// "shot_crc_mismatch: ...", "Serial disconnected", and the port's texts.
Result<ScreenCapture> usb_screen_shot(const usb::UsbLink& link, const usb::PreferredPort& preferred_port);

// The capture by the route: USB (mode usb reports its failure as is), then in
// modes http and automatic the bitmap of each LAN candidate in turn;
// "HTTP capture.bmp failed" when none gave one.
Result<ScreenCapture> capture_clock_screen(const ClockLinkContext& ctx, const ClockRoute& route);

}  // namespace vantrel::transport
