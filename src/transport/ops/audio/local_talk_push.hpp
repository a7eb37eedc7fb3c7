#pragma once
// The spoken answer of a local-talk turn, sent back to the clock that asked:
// over USB as an ordinary staged speech clip, or over the sealed LAN link as
// tts_begin, 1200-byte tts_chunk segments and tts_play. Every answer is
// checked before the next step goes out. Blocking; run it on the pool.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "transport/link/clock_link_context.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

struct LocalTalkUsbTarget {
    std::string port;
};

struct LocalTalkLanTarget {
    std::string base_url;     // "http://" + the clock's private address
    std::string pairing_key;  // 64 lower-case hex digits
    std::string challenge;    // as the clock's state reports it
    bool local_talk_lan_ws = false;  // the clock keeps a WebSocket: use it
};

using LocalTalkTarget = std::variant<LocalTalkUsbTarget, LocalTalkLanTarget>;

inline constexpr std::size_t kLocalTalkReplyMinBytes = 5;
inline constexpr std::size_t kLocalTalkReplyMaxBytes = 262144;
inline constexpr std::size_t kLocalTalkLanSegmentBytes = 1200;

// Sends the clip answering recording `seq`. No retry and no switch of route.
Status push_local_talk_reply(const LocalTalkTarget& target, const ClockLinkContext& ctx,
                             std::span<const std::uint8_t> clip, std::uint64_t seq);

}  // namespace vantrel::transport
