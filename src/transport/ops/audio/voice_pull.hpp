#pragma once
// Fetches the clock's latest voice clip: over USB in small pieces
// ("voice_pull"), or over the LAN as one WAV download. The clip is returned
// as the clock delivered it; callers convert and store it.
//
// Everything here blocks; callers run it on the blocking pool.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::uint64_t kVoicePullPieceBytes = 480;
inline constexpr int kVoicePullMaxRequests = 300;
inline constexpr std::int64_t kVoicePullReplyWaitMs = 1200;
inline constexpr std::int64_t kVoiceClipLanTimeoutMs = 3500;
// A USB clip shorter than this is no clip; a LAN one shorter than a WAV header.
inline constexpr std::size_t kMinUsbVoiceClipBytes = 4;
inline constexpr std::size_t kMinLanVoiceClipBytes = 44;
// The pieces of one clip together; far beyond what 300 asked-for pieces hold.
inline constexpr std::size_t kMaxUsbVoiceClipBytes = 8u << 20;

struct VoiceClipPull {
    std::string via;  // "usb" or "http"
    std::vector<std::uint8_t> clip;
};

// One USB transaction of up to 300 requests. Errors: the texts of the
// transaction lock, port and MCP exchange, "empty_usb_voice_clip", and
// "usb_voice_clip_too_large" for a clock that sends more than any clip holds.
Result<std::vector<std::uint8_t>> usb_voice_pull(const usb::UsbLink& link, const usb::PreferredPort& preferred_port);

// By the route: USB (mode usb reports its failure as is), then in modes http
// and automatic the two clip paths on each LAN candidate in turn. Error of
// the LAN walk:
// "HTTP /api/v1/agent/voice/clip.wav and /api/v1/voice/clip.wav failed".
Result<VoiceClipPull> pull_latest_voice_clip(const ClockLinkContext& ctx, const ClockRoute& route);

}  // namespace vantrel::transport
