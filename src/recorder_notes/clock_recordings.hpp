#pragma once
// The recordings on the clock's card at the clock's default address: list,
// delete, and fetch one into the recordings folder and transcribe it.
// Blocking (the clock, the disk, recognition): run on the pool.
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::recorder_notes {

inline constexpr std::int64_t kRecordingListTimeoutMs = 5'000;
inline constexpr std::int64_t kRecordingDeleteTimeoutMs = 6'000;
inline constexpr std::int64_t kRecordingFetchTimeoutMs = 30'000;

// The clock's JSON reply as it came.
Result<util::Json> list_clock_recordings(const state::AppState& state);
// Sends any trimmed name (encoded); the clock's JSON reply as it came.
Result<util::Json> delete_clock_recording(const state::AppState& state, std::string_view name);
// {ok, name, saved_wav_path, transcript, engine}. The WAV stays when
// recognition fails.
Result<util::OrderedJson> download_and_transcribe_clock_recording(const state::AppState& state, std::string_view name);

}  // namespace vantrel::recorder_notes
