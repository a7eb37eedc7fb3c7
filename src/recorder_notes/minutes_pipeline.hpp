#pragma once
// A recording on the clock's recorder card turned into meeting minutes: the
// body streams into the recordings folder and is converted to 16 kHz there,
// recognition runs on pieces of 35 s (never on more at once), the summary
// engines write the Markdown into the minutes folder. Blocking: run on the pool.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/event_sink.hpp"
#include "recorder_notes/minutes_summary.hpp"
#include "settings/desktop_settings.hpp"
#include "speech/transcribe.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::recorder_notes {

namespace fs = std::filesystem;

inline constexpr std::int64_t kMinutesDownloadTimeoutMs = 45'000;
// A piece is this many seconds of audio; a recording up to the whole-file
// length is recognised in one go.
inline constexpr std::uint64_t kMinutesPieceSeconds = 35;
inline constexpr std::uint64_t kMinutesWholeFileSeconds = 40;

struct MinutesResult {
    std::string file_name;
    std::string transcript;
    std::string markdown;
    std::string saved_md_path;
    std::string saved_wav_path;
    std::string engine;
    std::optional<std::int64_t> credits_remaining;
};

struct MinutesRunOptions {
    MinutesSummaryOptions summary;
    // Recognition of one file; the settings' engine unless a test sets it.
    std::function<Result<speech::AsrTranscript>(const settings::DesktopSettings&, const fs::path&)> transcribe;
};

// folder / the validated name, refused ("录音保存路径越权检查失败") unless
// it lies directly inside the folder.
Result<fs::path> check_save_path_inside(const fs::path& folder, std::string_view name);

Result<MinutesResult> transcribe_and_summarize_recording(const fs::path& wav_path, std::string_view file_name,
                                                         bool use_cloud, const settings::DesktopSettings& settings,
                                                         const fs::path& minutes_folder,
                                                         const MinutesRunOptions& options = {});

// The command: download, convert, transcribe, summarise, store the balance.
// Reply members: ok, file_name, transcript, markdown_summary, saved_md_path,
// saved_wav_path, engine.
Result<util::OrderedJson> recorder_transcribe_and_summarize(state::AppState& state, const platform::EventSink& app,
                                                            const std::optional<std::string>& device_url,
                                                            std::string_view file_name, bool use_cloud,
                                                            const MinutesRunOptions& options = {});

}  // namespace vantrel::recorder_notes
