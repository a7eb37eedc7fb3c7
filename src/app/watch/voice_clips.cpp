/*
 * Turns the voice numbers a clock reports into work: a new clip is pulled, saved as WAV,
 * transcribed and put in the history, and a confirmed text is delivered as a macro action.
 * note_voice_sequences compares the clock's counters with the watch memory and says what is due;
 * the steps then copy what they need into a VoiceJob and run their blocking part on the runtime's
 * pool. The clip step and the later decision step meet in the shared voice history, where a record
 * goes from "pending" to "send".
 */
#include "app/watch/voice_clips.hpp"

#include <array>
#include <exception>
#include <filesystem>
#include <utility>

#include "app/watch/macro_action.hpp"
#include "assistant/partner_dialogue.hpp"
#include "lan_realtime/voice_inbox.hpp"
#include "recorder_notes/recording_wav.hpp"
#include "runtime/runtime_io.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "speech/transcribe.hpp"
#include "state/cloud_credits.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "state/voice_history.hpp"
#include "transport/link/clock_mcp.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/audio/clock_audio.hpp"
#include "transport/ops/audio/voice_pull.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::app {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using transport::DeviceState;

// Searched for in lower-cased error text, so a new mark has to be written in lower case to match.
constexpr std::array<std::string_view, 5> kUnauthorisedMarks = {"not_authorized", "not_determined", "denied",
                                                                 "missing_usage_description", "restricted"};

// What a job needs from the tick, copied: the tick's references don't live
// on the pool.
struct VoiceJob {
    // Shared ownership keeps the application state alive until the job on the pool has ended.
    std::shared_ptr<state::AppState> state;
    platform::EventSink app;
    // Empty when there is no window to show, so it is tested before the call.
    std::function<void()> show_main_window;
    settings::DesktopSettings settings;
    std::string fw_variant;
};

VoiceJob voice_job(const DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                   const DeviceState& next) {
    return {watch.state, watch.app, watch.shell.show_main_window, settings, next.fw_variant};
}

// The record with this seq in a history write: the first match, null when none.
state::VoiceClipRecord* record_of(state::VoiceHistory& list, std::uint64_t a, std::uint64_t b) {
    // List order decides when both numbers have a record, not the order of the arguments. The
    // pointer leads into the list itself, so use it only inside the write that handed the list
    // over.
    for (auto& r : list)
        if (r.seq == a || r.seq == b) return &r;
    return nullptr;
}

// Reached when recognition failed or gave an empty text. Results of the exchanges are dropped, so
// one that fails does not keep the following ones from being tried.
void tell_clock_nothing_heard(const VoiceJob& job, const std::optional<std::string>& error) {
    state::AppState& s = *job.state;
    const auto route = transport::clock_route_of(job.settings);
    (void)transport::clear_clock_voice_state(s.clock_link, route);
    // The permission notice sends the user to the Mac, so the window comes forward in that case
    // but not after plain silence.
    if (recognition_unauthorised(error) && job.show_main_window) job.show_main_window();
    const util::Json notice{{"action", "notify"}, {"message", empty_clip_notice(job.settings.language, error)}};
    (void)transport::send_clock_mcp(s.clock_link, route, notice);
    // The mute flag comes from the shared state as it is now, since pulling and recognising the
    // clip took time after the tick's probe.
    const bool muted = s.device_state.read([](const DeviceState& d) { return d.muted; });
    if (!muted) (void)transport::send_clock_chime(s.clock_link, route, "confirm");
}

// Pull, convert and save must succeed first: each failure there returns without a history record,
// so a record added here refers to a WAV file that was written.
void new_voice_clip_blocking(const VoiceJob& job, std::uint64_t seq) {
    state::AppState& s = *job.state;
    const auto route = transport::clock_route_of(job.settings);
    auto pulled = transport::pull_latest_voice_clip(s.clock_link, route);
    if (!pulled) return;
    auto wav = recorder_notes::clip_to_wav16k(pulled->clip);
    if (!wav) return;
    const fs::path folder = settings::recordings_dir();
    // Named by the clip's number, so saving the same number again replaces the earlier file.
    const fs::path path = folder / ("clip_" + std::to_string(seq) + ".wav");
    if (!util::ensure_private_dir(folder)) return;
    const std::string_view bytes(reinterpret_cast<const char*>(wav->wav_bytes.data()), wav->wav_bytes.size());
    if (!util::write_file_atomic(path, bytes)) return;

    state::VoiceClipRecord record;
    record.seq = seq;
    record.timestamp_iso = util::local_timestamp_iso();
    record.wav_path = path.string();
    record.sample_count = wav->sample_count;
    // Samples are at 16 kHz. Multiplying first keeps the milliseconds: 24000 samples give 24000000
    // / 16000 = 1500, while dividing first would give 1000.
    record.duration_ms = wav->sample_count * 1000 / 16000;
    record.decision = "pending";

    auto heard = speech::transcribe_audio_file(job.settings, path);
    // A failed recognition does not end the job: the record is still added, with the configured
    // engine and the error text, so the user can see what happened to the clip.
    if (!heard) {
        record.asr_engine = job.settings.asr_mode.text();
        record.error = heard.error().text();
    } else {
        state::store_cloud_credits_balance(*job.state, job.app, heard->credits_remaining);
        // Tells the page that the fallback engine did the recognition.
        if (heard->engine.starts_with(kMacosFallbackEnginePrefix)) {
            const util::Json fallback{{"kind", "asr"}, {"engine", heard->engine}};
            (void)job.app.emit(platform::kEventVoiceFallback, fallback.dump());
        }
        record.transcript = util::compact_text_lines(heard->text);
        record.asr_engine = heard->engine;
    }

    const bool macro_deck = is_keyloft_macro_variant(job.fw_variant);
    // This variant has no confirming step: the text is delivered right here and the record becomes
    // "send" even when delivery fails, with the reason in its error field.
    if (macro_deck && !record.transcript.empty()) {
        (void)lan_realtime::save_voice_inbox_entry(seq, record.transcript, record.wav_path);
        auto delivered = run_macro_action(job.fw_variant, record.transcript, job.settings);
        record.decision = "send";
        if (delivered) record.delivered = true;
        else if (!record.error) record.error = delivered.error().text();
    }
    // Copied because the record is moved into the history below, while both values are still
    // needed for the clock.
    const std::string transcript = record.transcript;
    const std::optional<std::string> error = record.error;
    state::add_voice_clip(job.app, s.voice_history, std::move(record));

    // The macro deck gets neither the transcript to confirm nor the nothing-heard notice.
    if (macro_deck) return;
    if (!transcript.empty()) {
        (void)state::push_voice_transcript_to_clock(s.clock_link, route, transcript);
        return;
    }
    tell_clock_nothing_heard(job, error);
}

// Delivers the text, then records the outcome, then clears the clock's voice state. The text the
// clock sent wins; the history supplies the WAV path, and the transcript when the clock's text is
// blank.
void voice_decision_blocking(const VoiceJob& job, const DeviceState& next) {
    state::AppState& s = *job.state;
    std::string text(util::trim_unicode(next.voice_transcript));
    std::string wav_path;
    s.voice_history.read([&](const state::VoiceHistory& list) {
        for (const auto& r : list) {
            if (r.seq != next.voice_clip_seq && r.seq != next.voice_decision_seq) continue;
            wav_path = r.wav_path;
            if (text.empty()) text = r.transcript;
            return;
        }
    });
    bool delivered = false;
    std::optional<std::string> failure;
    // With no text from either source nothing is delivered, and the record below is marked "send"
    // with delivered left false.
    if (!text.empty()) {
        (void)lan_realtime::save_voice_inbox_entry(next.voice_decision_seq, text, wav_path);
        auto done = run_macro_action(job.fw_variant, text, job.settings);
        if (done) delivered = true;
        else failure = done.error().text();
    }
    // The list is changed, cloned and saved within one write, so the saved file and the snapshot
    // sent to the page hold the same state. Sending waits until the write is over.
    auto copy = s.voice_history.write([&](state::VoiceHistory& list) {
        if (auto* r = record_of(list, next.voice_clip_seq, next.voice_decision_seq)) {
            r->decision = "send";
            r->delivered = delivered;
            if (failure) r->error = failure;
        }
        auto snapshot = state::clone_voice_clips(list);
        (void)state::save_voice_history(snapshot);
        return snapshot;
    });
    (void)state::emit_voice_history(job.app, copy);
    (void)transport::clear_clock_voice_state(s.clock_link, transport::clock_route_of(job.settings));
}

}  // namespace

bool recognition_unauthorised(const std::optional<std::string>& error) {
    if (!error) return false;
    const std::string lower = util::ascii_lower(*error);
    for (const auto mark : kUnauthorisedMarks)
        if (lower.find(mark) != std::string::npos) return true;
    return false;
}

std::string empty_clip_notice(std::string_view language, const std::optional<std::string>& error) {
    const std::string_view lang = settings::normalize_ui_language(language);
    // Permission is checked before the language, and a language other than the two Chinese ones
    // gets the English text.
    if (recognition_unauthorised(error)) {
        if (lang == "zh-TW") return "⚠ 語音識別未授權：請在 Mac 權限彈窗點【允許】或在桌面端點授權";
        if (lang == "zh-CN") return "⚠ 语音识别未授权：请在 Mac 权限弹窗点【允许】或在客户端点授权";
        return "⚠ Speech recognition unauthorized: click Allow in macOS prompt or authorize in App";
    }
    if (lang == "zh-TW") return "⚠ 未識別到清晰語音，請靠近鬧鐘麥克風重說";
    if (lang == "zh-CN") return "⚠ 未识别到清晰语音，请靠近闹钟麦克风重说";
    return "⚠ No clear speech detected, please speak closer to the clock mic";
}

// Remembers the clock's numbers before the work starts, so a step that fails is not repeated for
// the same number at the next tick.
VoiceDue note_voice_sequences(state::DeviceWatchMemory& memory, const DeviceState& next) {
    VoiceDue due;
    if (!memory.initialised) {
        const bool ready = next.voice_state == kClipReadyState && next.voice_clip_seq != 0;
        // Going one back makes a waiting clip look new to the comparison below: ready clip 7
        // stores 6, and 7 > 6 makes it due. Without a ready clip 7 is stored and nothing is due.
        // The test for 0 keeps the subtraction from wrapping.
        memory.last_voice_clip_seq = ready ? next.voice_clip_seq - 1 : next.voice_clip_seq;
        memory.last_voice_decision_seq = next.voice_decision_seq;
    } else if (next.voice_decision_seq > memory.last_voice_decision_seq) {
        // Stored whatever the decision was, so another decision uses up its number without asking
        // for delivery.
        memory.last_voice_decision_seq = next.voice_decision_seq;
        due.decision = util::equals_ignore_ascii_case(next.voice_decision, "send");
    }
    const std::uint64_t s = next.voice_clip_seq;
    if (next.partner_dialogue) {
        // Counting the clip as seen keeps it from also being taken as an ordinary clip once the
        // dialogue is over.
        memory.last_voice_clip_seq = s;
        // The waiting state can last several ticks; partner_seq lets the first of them start the
        // dialogue for this clip and holds back the rest.
        if (next.partner_dialogue_state == kPartnerWaitingState && s != 0 && memory.partner_seq != s) {
            memory.partner_seq = s;
            due.partner = s;
        }
    } else if (s > memory.last_voice_clip_seq) {
        memory.last_voice_clip_seq = s;
        due.clip = s;
    }
    // Back at listening, the remembered number is dropped, so the next waiting clip counts as new
    // even if its number repeats.
    if (next.partner_dialogue_state == kPartnerListeningState) memory.partner_seq.reset();
    return due;
}

asio::awaitable<void> new_voice_clip_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                          const DeviceState& next, std::uint64_t seq) {
    VoiceJob copy = voice_job(watch, settings, next);
    auto job = [copy = std::move(copy), seq] { new_voice_clip_blocking(copy, seq); };
    try {
        co_await runtime::run_blocking(*watch.runtime, std::move(job));
    } catch (const runtime::ShuttingDown&) {
        // Must stand before the catch-all, which would otherwise swallow the shutdown and let the
        // tick carry on.
        throw;
    } catch (...) {
        // The step's failures end it; the next tick goes on.
    }
}

// The job holds its own copies of the state pointer and the event sink, because the caller goes on
// at once and may be gone before the dialogue ends.
void start_partner_dialogue(DeviceWatchContext& watch, std::uint64_t seq) {
    (void)watch.runtime->spawn_blocking([shared = watch.state, app = watch.app, seq] {
        try {
            assistant::partner_dialogue_task(app, *shared, seq);
        } catch (...) {
            // The dialogue tells the clock and the page of its own failures.
        }
    });
}

asio::awaitable<void> voice_decision_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                          const DeviceState& next) {
    VoiceJob copy = voice_job(watch, settings, next);
    // The decision needs the transcript and both sequence numbers of this very tick, so the whole
    // probed state is cloned for the pool.
    transport::DeviceState state = transport::device_state_clone(next);
    auto job = [copy = std::move(copy), state = std::move(state)] { voice_decision_blocking(copy, state); };
    try {
        co_await runtime::run_blocking(*watch.runtime, std::move(job));
    } catch (const runtime::ShuttingDown&) {
        throw;
    } catch (...) {
        // The step's failures end it; the next tick goes on.
    }
}

}  // namespace vantrel::app
