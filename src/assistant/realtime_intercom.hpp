#pragma once
// The clock's local talk answered by OpenAI Realtime in one exchange: the
// recording goes up as 24 kHz PCM16, a spoken reply and both transcripts
// come back. One connection per turn (or key test), dropped at its end; all
// events are sent before the first message is read. Blocking; run it on the
// pool. The key is never echoed into a text.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/pcm.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/ws_client.hpp"

namespace vantrel::assistant {

struct RealtimeSessionConfig {
    media::Pcm16 samples;  // 16 kHz mono
    std::string instructions;
    // (user text, reply text), oldest first.
    std::vector<std::pair<std::string, std::string>> history;
};

struct RealtimeTurnResult {
    media::ClockAdpcmClip reply_clip;
    std::string user_transcript;
    std::string reply_transcript;
};

inline constexpr std::string_view kRealtimeModel = "gpt-realtime";
inline constexpr std::size_t kRealtimeUploadPieceBytes = 24000;
// 32 s at 24 kHz: its 16 kHz clip stays within the clock's reply limit.
inline constexpr std::size_t kRealtimeReplyMaxBytes = 1536000;
inline constexpr std::chrono::seconds kIntercomKeyTestLimit{12};

using RealtimeDeadline = std::chrono::steady_clock::time_point;
using RealtimeConnection = std::unique_ptr<util::WsClient>;

// OpenAI's address on the WebSocket scheme (https to wss, http to ws) with
// "/realtime?model=gpt-realtime", or "Invalid OpenAI API address".
Result<std::string> openai_realtime_url();

// Errors: "Invalid OpenAI key" (a control character other than tab, nothing
// sent), "OpenAI Realtime timed out" (code util::kWsTimeoutCode), "OpenAI
// Realtime connection failed: " and the cause.
Result<RealtimeConnection> connect_openai_realtime(std::string_view key, RealtimeDeadline until);

// One compact JSON text message; the failure text is the connection's.
Status send_realtime_event(util::WsClient& connection, const util::Json& event, RealtimeDeadline until);

// The session.update event of a turn.
util::Json realtime_session_update(std::string_view instructions);

// What a turn has received so far, fed one message at a time.
class RealtimeTurnReceiver {
public:
    enum class Step { more, finished, failed };

    Step feed(bool text, std::string_view data);
    // After `failed`.
    const Error& error() const { return error_; }
    // After `finished`: the reply resampled to 16 kHz and encoded as a
    // clip, with both transcripts.
    Result<RealtimeTurnResult> finish() const;

    std::size_t reply_bytes() const { return reply_audio_.size(); }
    const std::string& user_transcript() const { return user_transcript_; }
    const std::string& reply_transcript() const { return reply_transcript_; }

private:
    Step fail(std::string text);

    std::vector<std::uint8_t> reply_audio_;
    std::string user_transcript_;
    std::string reply_transcript_;
    Error error_;
};

// Consumes the connection and drops it at the end. Errors: the send's, the
// receiver's, "OpenAI closed the voice session", "OpenAI Realtime timed
// out" at `until` (code util::kWsTimeoutCode), a read error's text.
Result<RealtimeTurnResult> openai_realtime_voice_turn(RealtimeConnection connection,
                                                      const RealtimeSessionConfig& config, RealtimeDeadline until);

// The persona page's key test: the given key (trimmed) or, when missing or
// blank, the stored one; opens a connection within `limit` and drops it.
Status test_openai_intercom_key(const std::optional<std::string>& key,
                                std::chrono::milliseconds limit = kIntercomKeyTestLimit);

}  // namespace vantrel::assistant
