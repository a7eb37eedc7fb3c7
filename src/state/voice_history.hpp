#pragma once
// The voice history: clips pulled from the clock and recognised, newest
// first, kept in voice_history.json and announced as "tabberly://voice-history".
// The live list follows the rule for records of util/guarded.hpp (writer
// mutex, new list from the current one, atomic file write, short swap, emit
// after release).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.hpp"
#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "util/guarded.hpp"
#include "util/record_table.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {

struct VoiceClipRecord {
    std::uint64_t seq = 0;
    std::string timestamp_iso;
    std::string wav_path;
    std::uint64_t sample_count = 0;
    std::uint64_t duration_ms = 0;
    std::string transcript;
    std::string asr_engine;
    std::string decision;
    bool delivered = false;
    std::optional<std::string> error;

    bool operator==(const VoiceClipRecord&) const = default;
};

// Every member but `error` must be present; errors name the member.
inline constexpr auto kVoiceClipRecordMembers =
    util::record_table<VoiceClipRecord>(
        "VoiceClipRecord",
        util::member("seq", &VoiceClipRecord::seq, util::required),
        util::member("timestamp_iso", &VoiceClipRecord::timestamp_iso, util::required),
        util::member("wav_path", &VoiceClipRecord::wav_path, util::required),
        util::member("sample_count", &VoiceClipRecord::sample_count, util::required),
        util::member("duration_ms", &VoiceClipRecord::duration_ms, util::required),
        util::member("transcript", &VoiceClipRecord::transcript, util::required),
        util::member("asr_engine", &VoiceClipRecord::asr_engine, util::required),
        util::member("decision", &VoiceClipRecord::decision, util::required),
        util::member("delivered", &VoiceClipRecord::delivered, util::required),
        util::member("error", &VoiceClipRecord::error))
        .objects_only()
        .naming_members_in_errors();

using VoiceHistory = std::vector<VoiceClipRecord>;
using VoiceHistoryCell = util::Guarded<VoiceHistory>;

inline constexpr std::string_view kVoiceHistoryFileName = "voice_history.json";
// Records kept after an addition, and written to the file.
inline constexpr std::size_t kVoiceHistoryLimit = 40;
// One bound: the loader treats a larger file as unreadable and the writer
// refuses to write one.
inline constexpr std::size_t kMaxVoiceHistoryFileBytes = 16u * 1024u * 1024u;

// sample_count × 125 / 2000 at 16 kHz, i.e. sample_count / 16 rounded down.
std::uint64_t voice_clip_duration_ms(std::uint64_t sample_count);

std::filesystem::path voice_history_path();

util::OrderedJson voice_clip_record_to_json(const VoiceClipRecord& record);
// The compact array, in list order (event payload and command answers).
std::string voice_history_to_json(const VoiceHistory& history);
// The file form: the first 40 records as a pretty array (two spaces), then
// one line break.
std::string voice_history_file_text(const VoiceHistory& history);

// Writes the file atomically (0600) after creating the data directory (0700).
// Refuses, before anything changes, a file the loader would not read back
// (code util::kFileTooLarge past kMaxVoiceHistoryFileBytes); a file in place
// that the loader can't use is first kept as "voice_history.json.corrupt-<unix-ms>".
// Errors: "Failed to create ~/.vantrel: <reason>",
// "Failed to write voice_history.json: <reason>".
Status save_voice_history(const VoiceHistory& history);
Status save_voice_history(const VoiceHistory& history, const std::filesystem::path& path);

// One JSON array of records: nine members required, `error` missing or null
// allowed, other members ignored, only white space after the array.
Result<VoiceHistory> read_voice_history_json(std::string_view text);
// The history of the file; empty when it is missing, unreadable or malformed.
// The file is left as it is.
VoiceHistory load_voice_history();
VoiceHistory load_voice_history(const std::filesystem::path& path);

inline VoiceHistory clone_voice_clips(const VoiceHistory& history) { return history; }

// Adds a record: drops any with the same seq, puts it first, keeps 40, saves
// under the lock (a save error is dropped), then emits the copy.
void add_voice_clip(const platform::EventSink& app, VoiceHistoryCell& history, VoiceClipRecord record);

Status emit_voice_history(const platform::EventSink& app, const VoiceHistory& history);

// Sends the transcript to the clock's preview; callers ignore the result.
Result<transport::ClockCommandResult> push_voice_transcript_to_clock(const transport::ClockLinkContext& ctx,
                                                                     const transport::ClockRoute& route,
                                                                     std::string_view text);

}  // namespace vantrel::state
