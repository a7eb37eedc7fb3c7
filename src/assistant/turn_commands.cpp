/*
 * Turns a voice recording into an assistant turn, and a confirmation choice into a short message
 * in the user's language. The recording is checked for length, recognised on the device or by the
 * supplied transcriber, and reduced to compact text, which goes to assistant_turn if any words
 * remain. Failed recognition comes back as an error, but a recording without words comes back as a
 * reply marked not ok. The confirmation part stands apart and shares no state with the voice path.
 */
#include "assistant/turn_commands.hpp"

#include <array>
#include <filesystem>

#include "assistant/assistant_seq.hpp"
#include "assistant/brain_chat.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "state/cloud_credits.hpp"
#include "state/events.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::assistant {
namespace {

// Matched against the whole decision after trimming and lower-casing, so entries must be lower
// case: " No " matches, "nope" does not. A word belongs in one list only, because the reject list
// is tried first and would win.
constexpr std::array<std::string_view, 5> kRejectWords = {"no", "deny", "pause", "reject", "cancel"};
constexpr std::array<std::string_view, 4> kApproveWords = {"approve", "yes", "allow", "ok"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
    for (auto w : words)
        if (w == word) return true;
    return false;
}

struct Recognised {
    std::string text;
    // Says what did the recognising; it becomes the reply's source when no words were heard.
    std::string engine;
};

// The local service gets the recording straight from memory. Any other service goes through a WAV
// file in the recordings folder, because options.transcribe takes a path.
Result<Recognised> recognise_ptt(const platform::EventSink& app, state::AppState& state,
                                 const settings::DesktopSettings& settings, std::span<const std::uint8_t> wav,
                                 const PttTurnOptions& options) {
    VANTREL_TRY(const settings::DesktopSettings resolved, resolve_ai_service(settings));
    if (settings.ai_service == settings::AiService::local) {
        VANTREL_TRY(std::string text, recognize_local_intercom_recording(wav, resolved.asr_locale, options.recognize));
        return Recognised{std::move(text), "macos on-device"};
    }
    const std::filesystem::path dir = settings::recordings_dir();
    if (auto made = util::ensure_private_dir(dir); !made)
        return make_error("Failed creating recordings dir: " + made.error().text());
    // Kept: the user may want to hear what was misheard.
    const std::filesystem::path path =
        dir / ("ptt_" + std::to_string(now_ms()) + "_" + std::to_string(assistant_seq()) + ".wav");
    const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
    if (auto written = util::write_new_file(path, bytes); !written)
        return make_error("Failed writing PTT WAV: " + written.error().text());
    // A failed transcription returns here, with the recording still on disk and the stored balance
    // untouched.
    VANTREL_TRY(speech::AsrTranscript heard, options.transcribe(resolved, path));
    state::store_cloud_credits_balance(state, app, heard.credits_remaining);
    return Recognised{std::move(heard.text), std::move(heard.engine)};
}

}  // namespace

Result<AssistantTurnReply> assistant_voice_ptt_turn(const platform::EventSink& app, state::AppState& state,
                                                    std::span<const std::uint8_t> wav, bool speak_reply,
                                                    bool dispatch_terminal, const PttTurnOptions& options) {
    // Comes before any settings or service are used; a recording of exactly kPttMinBytes passes.
    if (wav.size() < kPttMinBytes) return make_error("Recorded WAV audio is too short");
    const settings::DesktopSettings settings = settings::settings_snapshot(state.settings);
    VANTREL_TRY(Recognised heard, recognise_ptt(app, state, settings, wav, options));
    std::string words = util::compact_text_lines(heard.text);
    // Without words there is nothing to ask, so assistant_turn is not called. The caller still
    // gets a successful Result whose reply carries the current feed and the reason.
    if (words.empty()) {
        AssistantTurnReply none;
        none.ok = false;
        none.source = std::move(heard.engine);
        none.snapshot = assistant_feed_snapshot(*state.assistant_feed, settings,
                                                settings::character_store_snapshot(state.characters));
        none.error = std::string(kPttNoSpeech);
        return none;
    }
    AssistantTurnRequest request;
    request.message = std::move(words);
    request.speak_reply = speak_reply;
    request.dispatch_terminal = dispatch_terminal;
    return assistant_turn(app, state, request, options.turn);
}

// In an English interface, " Yes " with the follow-up "run the tests" gives "approve, run the
// tests", and "cancel" without a follow-up gives "stop".
Result<std::string> confirmation_message(std::string_view ui_language, std::string_view decision,
                                         const std::optional<std::string>& follow_up) {
    const std::string word = util::ascii_lower(util::trim_unicode(decision));
    bool reject = false;
    if (one_of(kRejectWords, word)) reject = true;
    else if (!one_of(kApproveWords, word)) return make_error("Unknown confirmation decision");
    const std::string_view language = settings::normalize_ui_language(ui_language);
    // English serves every language except the two Chinese ones, which replace both the word and
    // the comma. Those two share the word for approval but differ in the one for rejection.
    std::string_view head = reject ? "stop" : "approve";
    std::string_view comma = ", ";
    if (language == "zh-TW" || language == "zh-CN") {
        head = reject ? (language == "zh-TW" ? "暫緩" : "停一下") : "批准";
        comma = "，";
    }
    // A blank follow-up counts as none, so the message never ends in a bare comma.
    const std::string_view extra = follow_up ? util::trim_unicode(*follow_up) : std::string_view();
    std::string message(head);
    if (!extra.empty()) message.append(comma).append(extra);
    return message;
}

}  // namespace vantrel::assistant
