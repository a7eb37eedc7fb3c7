#pragma once
// The recorder card at the clock's default address: its files (with the
// clock's own transcripts), control and recognition configuration.
// Blocking: run on the pool.
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::recorder_notes {

inline constexpr std::int64_t kRecorderRequestTimeoutMs = 5'000;

// The recorder's file list; the older recordings list only when it fails.
Result<util::Json> list_recorder_sd_files(const state::AppState& state);
// {ok, name, saved_wav_path, saved_txt_path, raw_bytes, wav_bytes, transcript}.
Result<util::OrderedJson> download_recorder_sd_file(const state::AppState& state, std::string_view name);
// The JSON body of whichever delete route answered.
Result<util::Json> delete_recorder_sd_file(const state::AppState& state, std::string_view name);
Result<util::Json> control_recorder_device(const state::AppState& state, std::string_view action);
Result<util::Json> get_recorder_asr_config(const state::AppState& state);
Result<util::Json> save_recorder_asr_config(const state::AppState& state, const util::Json& config);

}  // namespace vantrel::recorder_notes
