#pragma once
// One Markdown note per recording in the notes export folder: front matter,
// a summary in one of four templates, a Mermaid mind map, the bookmarks and
// the transcript. The summary comes from the user's OpenAI-compatible
// endpoint (the transcription service's base address and key), else a local
// Ollama's compatible route, else fixed rules; a model's failure is never
// shown, only which source wrote the summary. The finished note can be posted
// to the pipeline's webhook. Blocking: run on the pool.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/desktop_settings.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::recorder_notes {

enum class NoteTemplate { meeting, todos, mindmap, insights };
std::string_view note_template_text(NoteTemplate value);
// Trimmed, then exact; anything else is the meeting template.
NoteTemplate note_template_of(std::string_view id);

enum class NoteProvider { byok_llm, local_ollama, offline_fallback };
std::string_view note_provider_text(NoteProvider value);

inline constexpr std::string_view kNoteSource = "Vantrel ORB-4 Quillet";
inline constexpr std::string_view kByokNoteModel = "gpt-4o-mini";
inline constexpr std::string_view kNoteWebhookEvent = "recording.note_ready";

// The trimmed file name without a final ".pelk" or ".wav" (case-sensitive).
std::string recording_note_stem(std::string_view trimmed_file_name);
// "MM:SS", each at least two digits (3725 s: "62:05").
std::string bookmark_time_text(std::uint32_t seconds);
// The system prompt of a template.
std::string_view recording_note_system_prompt(NoteTemplate value);

struct RuleNoteTexts {
    std::string summary;
    std::string outline;
};
// The texts the fixed rules write (pure).
RuleNoteTexts render_recording_note_markdown(std::string_view trimmed_file_name, NoteTemplate note_template,
                                             std::string_view transcript, std::span<const std::uint32_t> bookmarks);

struct RecordingNote {
    std::string filename;  // trimmed
    NoteTemplate note_template = NoteTemplate::meeting;
    NoteProvider provider = NoteProvider::offline_fallback;
    std::string saved_md_path;
    std::string note_markdown;
    std::string mindmap_outline;
    std::string mindmap_mermaid;
    std::optional<std::string> webhook_status;  // none: no webhook called
};

// {ok, filename, template, provider_used, saved_md_path, note_markdown,
// mindmap_outline, mindmap_mermaid, webhook_status} in that order.
util::OrderedJson recording_note_json(const RecordingNote& note);

// The whole file text: front matter, summary, mind map, bookmarks, transcript.
std::string recording_note_file_text(const RecordingNote& note, std::string_view stem, std::string_view transcript,
                                     std::span<const std::uint32_t> bookmarks);

struct RecordingNoteLimits {
    std::int64_t chat_total_ms = 25'000;
    std::int64_t webhook_total_ms = 8'000;
};

// Errors: "Invalid recording filename" (blank, "..", "/", "\" or a control
// character), "Failed creating export dir <path>: <text>", "Failed writing
// note <path>: <text>". The webhook's outcome is only reported.
Result<RecordingNote> build_recording_note(std::string_view filename, std::string_view transcript,
                                           std::span<const std::uint32_t> bookmarks, std::string_view template_id,
                                           const settings::DesktopSettings& settings,
                                           const RecordingNoteLimits& limits = {});
Result<RecordingNote> build_recording_note(std::string_view filename, std::string_view transcript,
                                           std::span<const std::uint32_t> bookmarks, std::string_view template_id,
                                           const state::AppState& state);

}  // namespace vantrel::recorder_notes
