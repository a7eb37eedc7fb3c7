/*
 * Answers one voice clip from the clock: pulls it over the link, converts it to a WAV, turns that
 * into text on the device or through the service, and gives the text to the assistant turn. The
 * clip's sequence number is checked against the state before the work and again after a failure,
 * so a clock that has moved on is left alone. A failure in these steps, returned or thrown, comes
 * back to partner_dialogue_task, which alone tells the clock and the page.
 */
#include "assistant/partner_dialogue.hpp"

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "assistant/assistant_feed.hpp"
#include "assistant/brain_chat.hpp"
#include "recorder_notes/recording_wav.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "speech/transcribe.hpp"
#include "state/cloud_credits.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/audio/voice_pull.hpp"
#include "util/fs.hpp"

namespace vantrel::assistant {

namespace {

// Deletes the recording file when the transcription is over; a failed
// delete is ignored.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
        // The error_code overload reports instead of throwing; an exception leaving this
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

Result<std::string> transcribe_partner_clip(const platform::EventSink& app, state::AppState& state,
                                            const settings::DesktopSettings& service,
                                            const std::vector<std::uint8_t>& wav) {
    const std::filesystem::path dir = settings::recordings_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return make_error(ec.message());
    const std::filesystem::path path = dir / ("partner_" + feed_item_id("voice") + ".wav");
    VANTREL_TRY_STATUS(util::write_new_file(path, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size())));
    Result<speech::AsrTranscript> heard = make_error("");
    {
        // The inner block ends the guard's life as soon as recognition returns, so the recording
        // is gone before the result is examined, and also when the call throws.
        const RemoveOnExit cleanup{path};
        heard = speech::transcribe_audio_file(service, path);
    }
    if (!heard) return std::move(heard).error();
    // Reached only after a successful recognition; a failed one leaves the stored balance as it
    // was.
    state::store_cloud_credits_balance(state, app, heard->credits_remaining);
    return std::move(heard->text);
}

Status answer_partner_clip(const platform::EventSink& app, state::AppState& state,
                           const settings::DesktopSettings& snapshot, std::uint64_t clip_seq,
                           const PartnerDialogueOptions& options) {
    // Resolving comes first: a service that cannot be resolved ends the exchange before anything
    // is pulled, and the pull takes its route from the resolved settings.
    VANTREL_TRY(const settings::DesktopSettings service, resolve_ai_service(snapshot));
    VANTREL_TRY(transport::VoiceClipPull pulled,
                transport::pull_latest_voice_clip(state.clock_link, transport::clock_route_of(service)));
    VANTREL_TRY(recorder_notes::ClipWav16k wav, recorder_notes::clip_to_wav16k(pulled.clip));
    pulled.clip.clear();

    std::string transcript;
    if (service.ai_service == settings::AiService::local) {
        // The recogniser comes from the caller's options, so an exception from it is turned into
        // an ordinary error here.
        try {
            VANTREL_TRY(transcript, recognize_local_intercom_recording(wav.wav_bytes, service.asr_locale,
                                                                       options.recognize));
        } catch (const std::exception& e) {
            return make_error(e.what());
        }
    } else {
        VANTREL_TRY(transcript, transcribe_partner_clip(app, state, service, wav.wav_bytes));
    }

    AssistantTurnRequest request;
    request.partner_clip_seq = clip_seq;
    request.message = std::move(transcript);
    request.speak_reply = true;
    request.dispatch_terminal = false;
    VANTREL_TRY_STATUS(assistant_turn(app, state, request, options.turn));
    return {};
}

}  // namespace

void partner_dialogue_task(const platform::EventSink& app, state::AppState& state, std::uint64_t clip_seq,
                           const PartnerDialogueOptions& options) {
    // A clip the clock no longer waits for costs no pull, no recognition and no turn.
    if (!clock_awaits_partner_reply(state, clip_seq)) return;
    const settings::DesktopSettings snapshot = settings::settings_snapshot(state.settings);
    // Starts as a failure, so it reads as success only once answer_partner_clip has returned one.
    Status done = make_error("");
    try {
        done = answer_partner_clip(app, state, snapshot, clip_seq, options);
    } catch (const std::exception& e) {
        done = make_error(e.what());
    }
    if (done) return;
    // The steps above take time, so the state is asked again: if the clock stopped waiting for
    // this clip meanwhile, neither the end update nor the page event goes out.
    if (!clock_awaits_partner_reply(state, clip_seq)) return;
    (void)send_conversation_update(state, snapshot, "partner_dialogue_end", clip_seq, 0);
    (void)app.emit(kPartnerConversationErrorEvent, "null");
}

}  // namespace vantrel::assistant
