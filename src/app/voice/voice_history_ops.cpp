/*
 * Works on recorded voice clips after the fact: one operation transcribes a clip again, the other
 * sends its text to the voice inbox and, if the settings ask for it, to a terminal. Both copy what
 * they need out of the shared history, do the slow work without holding it, and then look the
 * record up again by its number to change it. The record can vanish in between, and the two treat
 * that differently: a new transcription reports it as an error, a resend does not.
 */
#include "app/voice/voice_history_ops.hpp"

#include <utility>

#include "lan_realtime/terminal_injection.hpp"
#include "lan_realtime/voice_inbox.hpp"
#include "settings/language.hpp"
#include "settings/settings_store.hpp"
#include "speech/transcribe.hpp"
#include "state/cloud_credits.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "transport/link/clock_route.hpp"
#include "util/text.hpp"

namespace vantrel::app::voice {
namespace {

// Copies of the fields both operations need, so they stay valid if the record is changed or
// removed meanwhile.
struct StoredClip {
    std::string transcript;
    std::string wav_path;
};

std::optional<StoredClip> find_clip(const state::AppState& state, std::uint64_t seq) {
    return state.voice_history.read([&](const state::VoiceHistory& list) -> std::optional<StoredClip> {
        for (const auto& r : list)
            if (r.seq == seq) return StoredClip{r.transcript, r.wav_path};
        // An unknown number gives no clip, which both callers report as not found.
        return std::nullopt;
    });
}

// Changes the record with this seq (when it is still there), saves, emits;
// gives the changed record.
template <class F>
std::optional<state::VoiceClipRecord> change_clip(state::AppState& state, const platform::EventSink& app,
                                                  std::uint64_t seq, F&& change) {
    // Stays empty when no record has this number any more; the list is saved and announced even
    // then.
    std::optional<state::VoiceClipRecord> changed;
    auto copy = state.voice_history.write([&](state::VoiceHistory& list) {
        for (auto& r : list) {
            if (r.seq != seq) continue;
            change(r);
            changed = r;
            break;
        }
        // Cloned and saved inside the write access, so the saved list is the one this change
        // produced; the announcement follows once the access has ended. A failed save is ignored
        // and the change stays in memory.
        auto snapshot = state::clone_voice_clips(list);
        (void)state::save_voice_history(snapshot);
        return snapshot;
    });
    (void)state::emit_voice_history(app, copy);
    return changed;
}

// Languages other than the two Chinese ones get the English text.
std::string_view empty_text_message(std::string_view language) {
    const std::string_view lang = settings::normalize_ui_language(language);
    if (lang == "zh-CN") return "识别内容为空，无法发送";
    if (lang == "zh-TW") return "識別內容為空，無法傳送";
    return "Transcript is empty, nothing to send";
}

std::string delivered_message(std::string_view language, std::string_view target) {
    const std::string_view lang = settings::normalize_ui_language(language);
    const std::string t(target);
    if (lang == "zh-CN") return "已投递至 " + t + " 并写入 ~/.vantrel/voice_inbox.json";
    if (lang == "zh-TW") return "已投遞至 " + t + " 並寫入 ~/.vantrel/voice_inbox.json";
    return "Delivered to " + t + " and saved to ~/.vantrel/voice_inbox.json";
}

}  // namespace

std::string voice_clip_not_found(std::uint64_t seq) { return "Voice clip #" + std::to_string(seq) + " not found"; }

Result<state::VoiceClipRecord> retranscribe_voice_clip(state::AppState& state, const platform::EventSink& app,
                                                       std::uint64_t seq) {
    const auto settings = settings::settings_snapshot(state.settings);
    const auto clip = find_clip(state, seq);
    if (!clip) return make_error(voice_clip_not_found(seq));
    // A failure returns here with the record untouched, so the old transcript and its error stay.
    VANTREL_TRY(speech::AsrTranscript heard, speech::transcribe_audio_file(settings, clip->wav_path));
    state::store_cloud_credits_balance(state, app, heard.credits_remaining);
    // A clean transcription also clears the error an earlier attempt left.
    auto changed = change_clip(state, app, seq, [&](state::VoiceClipRecord& r) {
        r.transcript = heard.text;
        r.asr_engine = heard.engine;
        r.error.reset();
    });
    (void)state::push_voice_transcript_to_clock(state.clock_link, transport::clock_route_of(settings), heard.text);
    // Comes after the push to the clock, so the clock is sent the new text even when the record is
    // gone.
    if (!changed) return make_error(std::string(kVoiceRecordDisappeared));
    return std::move(*changed);
}

Result<std::string> resend_voice_to_terminal(state::AppState& state, const platform::EventSink& app,
                                             std::uint64_t seq, const std::optional<std::string>& text_override) {
    const auto settings = settings::settings_snapshot(state.settings);
    const auto clip = find_clip(state, seq);
    if (!clip) return make_error(voice_clip_not_found(seq));
    std::string text = clip->transcript;
    if (text_override) {
        const std::string_view trimmed = util::trim_unicode(*text_override);
        // "  ls  " is sent as "ls"; an override of blanks only is ignored and the stored
        // transcript goes out.
        if (!trimmed.empty()) text = std::string(trimmed);
    }
    if (util::trim_unicode(text).empty()) return make_error(std::string(empty_text_message(settings.language)));
    // The inbox comes first: if it cannot be written, nothing reaches the terminal. If the
    // terminal step fails, the entry stays in the inbox but the record is not marked as delivered.
    VANTREL_TRY_STATUS(lan_realtime::save_voice_inbox_entry(seq, text, clip->wav_path));
    // Names the inbox file unless the terminal step below replaces it with the application that
    // took the text.
    std::string target = std::string(lan_realtime::kVoiceInboxFileName);
    if (settings.auto_inject_terminal) {
        VANTREL_TRY(std::string app_name, lan_realtime::inject_text_into_terminal(text, settings.terminal_target));
        target = std::move(app_name);
    }
    (void)change_clip(state, app, seq, [&](state::VoiceClipRecord& r) {
        // The text that was sent becomes the transcript, so an override replaces the recognised
        // one for good.
        r.transcript = text;
        r.decision = "manual";
        r.delivered = true;
    });
    return delivered_message(settings.language, target);
}

}  // namespace vantrel::app::voice
