#pragma once
// The Parlo clock's local talk: one spoken step of a conversation the clock
// holds through the desktop. The recording is pulled over the clock's route
// (USB or the sealed LAN link), answered by OpenAI Realtime or by
// recognition, brain and speech in the companion's voice with a short
// memory, and pushed back for playback. A failed turn tells the clock to end
// it. Everything here blocks: a turn is one task on the pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/intercom_speech.hpp"
#include "assistant/local_model.hpp"
#include "media/pcm.hpp"
#include "settings/desktop_settings.hpp"
#include "state/app_state.hpp"
#include "transport/ops/audio/local_talk_push.hpp"
#include "util/result.hpp"

namespace vantrel::assistant {

inline constexpr std::string_view kLocalSpeechVoice = "builtin:warm_female";
inline constexpr std::size_t kLocalSpeechMaxBytes = 262144;
inline constexpr std::size_t kIntercomHistoryPairs = 4;
inline constexpr std::size_t kLocalTalkSpeechChars = 180;
inline constexpr std::chrono::milliseconds kRealtimeTurnLimit{50'000};

// Limits and seams of a turn; tests shorten or replace them.
struct LocalTalkOptions {
    // Key read, connection and Realtime exchange together.
    std::chrono::milliseconds realtime_limit = kRealtimeTurnLimit;
    LocalModelLimits local_model{};
    LocalIntercomRecognizer recognize = in_process_local_recognizer();
};

// The task body: runs the turn; on failure, while the clock still waits for
// this sequence, sends {"action":"local_talk_finish","ok":false,"seq":seq}
// on the same route. Failure texts are dropped.
void local_talk_turn_task(state::AppState& app, settings::DesktopSettings settings,
                          transport::LocalTalkTarget target, std::string identity, std::uint64_t seq,
                          const LocalTalkOptions& options = {});

// One turn: pull, level, answer, check, push, remember, trace.
Status local_talk_turn(state::AppState& app, const settings::DesktopSettings& settings,
                       const transport::LocalTalkTarget& target, std::string_view identity, std::uint64_t seq,
                       const LocalTalkOptions& options = {});

// Whether the clock this turn serves is still connected on the same route
// and still waits for recording `seq`.
bool local_talk_session_is_current(state::AppState& app, std::string_view identity,
                                   const transport::LocalTalkTarget& target, std::uint64_t seq);

// Another key starts the history over; a full one drops its oldest pair.
void record_intercom_history(state::AppState& app, std::string_view key, std::string user_text,
                             std::string reply_text);

// "<identity>/<companion id>/<ai_service>".
std::string intercom_history_key(std::string_view identity, std::string_view companion_id,
                                 std::string_view ai_service);

// The history's pairs when its key is `key`, else none.
std::vector<std::pair<std::string, std::string>> intercom_history_for(state::AppState& app, std::string_view key);

// The brain's message: the transcript alone without history, else the
// compact JSON array of the earlier messages and the new one.
std::string local_talk_chat_content(const std::vector<std::pair<std::string, std::string>>& history,
                                    std::string_view transcript);

// Little-endian 16-bit samples; a trailing odd byte is dropped.
media::Pcm16 local_talk_samples(std::span<const std::uint8_t> bytes);
// Quiet recordings (peak 1..15999) are raised by min(16000 / peak, 12).
void level_local_talk_samples(media::Pcm16& samples);

// On-device recognition of a local talk recording; a recogniser that throws
// gives "On-device recognition stopped".
Result<std::string> spawn_local_intercom_recognition(std::span<const std::uint8_t> wav, std::string_view locale,
                                                     const LocalIntercomRecognizer& recognize =
                                                         in_process_local_recognizer());

// The reply in the built-in clock voice, as a clip for the clock (at most
// 262144 bytes). spawn_local_speech turns a throw into "Local speech
// synthesis stopped".
Result<media::ClockAdpcmClip> local_speech_blocking(std::string_view locale, std::string_view text);
Result<media::ClockAdpcmClip> spawn_local_speech(std::string_view locale, std::string_view text);

}  // namespace vantrel::assistant
