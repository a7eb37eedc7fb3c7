#pragma once
// Pulls a local-talk recording (raw 16-bit PCM, 16 kHz mono) from the clock
// piece by piece with "local_talk_pull". The USB worker runs the whole
// transfer as one transaction; the LAN turn sends the same requests through
// the sealed link. Both check every reply with check_local_talk_pull_reply,
// which accepts exactly one cut: 960-byte pieces in order and a last piece of
// the rest with "eof" true.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "transport/usb/serial_port.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::uint64_t kLocalTalkPieceBytes = 960;
inline constexpr std::uint64_t kLocalTalkMaxRecordingBytes = 384000;  // 12 s
inline constexpr std::int64_t kLocalTalkReplyWaitMs = 1200;
inline constexpr auto kLocalTalkPullDeadline = std::chrono::seconds(30);

// The request for the next piece, keys in byte order.
util::Json local_talk_pull_request(std::uint64_t seq, std::uint64_t offset);

// Checks one reply against the pull so far and appends its piece. `recording`
// and `fixed_total` belong to the caller and live across the replies of one
// recording. Gives "eof", or one of: "Local talk recording read failed:
// <reason>", "Invalid local talk recording reply: <reader text>", "Local talk
// recording sequence, size or offset did not match", "Local talk recording
// chunk length or end flag did not match", "Invalid local talk PCM Base64",
// "Local talk PCM size did not match".
Result<bool> check_local_talk_pull_reply(std::vector<std::uint8_t>& recording,
                                         std::optional<std::uint64_t>& fixed_total, std::uint64_t requested_seq,
                                         util::Json reply);

// One USB transaction holding the serial mutex for the whole transfer, ended
// by "USB local talk recording transfer timed out" once `deadline` (30 s)
// has passed. Bytes received before a failure are dropped.
Result<std::vector<std::uint8_t>> usb_local_talk_pull_worker(
    const usb::UsbLink& link, const usb::PreferredPort& preferred_port, std::uint64_t seq,
    std::chrono::milliseconds deadline = kLocalTalkPullDeadline);

}  // namespace vantrel::transport
