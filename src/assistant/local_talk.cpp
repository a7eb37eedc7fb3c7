/*
 * Runs one spoken turn: it fetches a recording from the clock over USB or LAN, gets an answer and
 * pushes the answer back as a clip. The openai service does recognition, reply and voice in one
 * realtime session; the others go through recognition, chat and synthesis one after another. Turns
 * share one stored conversation in AppState, read before the reply is made and extended only after
 * the push succeeded. The sequence number ties the steps together: before the push the device
 * state must still show the same turn. local_talk_turn_task wraps the turn and tells the clock
 * about a failure.
 */
#include "assistant/local_talk.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "assistant/brain_chat.hpp"
#include "assistant/local_talk_readiness.hpp"
#include "assistant/openai_key.hpp"
#include "assistant/persona.hpp"
#include "assistant/realtime_intercom.hpp"
#include "media/clock_clip.hpp"
#include "media/wav.hpp"
#include "platform/sealed_link_port.hpp"
#include "settings/character_store.hpp"
#include "settings/language.hpp"
#include "speech/synthesis.hpp"
#include "speech/transcribe.hpp"
#include "speech/tts_text_cleanup.hpp"
#include "speech/voice_lines.hpp"
#include "transport/lan/clock_lan_link.hpp"
#include "transport/lan/lan_link_client.hpp"
#include "transport/ops/audio/local_talk_pull.hpp"
#include "transport/ops/audio/speech_delivery.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/temp_file_name.hpp"
#include "util/text.hpp"

namespace vantrel::assistant {

using Clock = std::chrono::steady_clock;
using util::Json;

namespace {

constexpr std::string_view kRealtimeTimedOut = "OpenAI Realtime timed out";
constexpr std::string_view kTurnEnded = "The clock ended this turn";

// Only local talk turns count here; the first trace line is 1.
std::atomic<std::uint64_t> g_trace_seq{1};

// Takes the earlier time first; the stages below share their end points, so one stage's end is the
// next one's start.
std::int64_t ms_between(Clock::time_point from, Clock::time_point to) { return transport::whole_ms(from, to); }

// Needs a non-null pointer, as given by std::current_exception inside a handler, because
// rethrowing a null one is undefined.
std::string exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

Result<std::vector<std::uint8_t>> pull_over_usb(state::AppState& app, const transport::LocalTalkUsbTarget& usb,
                                                std::uint64_t seq) {
    // Sequence 0 stands for no recording and is refused on both links before the clock is
    // contacted.
    if (util::trim_unicode(usb.port).empty() || seq == 0)
        return make_error("Local talk requires a USB port and recording sequence");
    try {
        const transport::ClockLinkContext ctx = transport::clone_clock_link_context(app.clock_link);
        return transport::usb_local_talk_pull_worker(ctx, usb.port, seq);
    } catch (...) {
        // Turns an exception of the worker into an ordinary error, so local_talk_turn handles both
        // kinds of failure in one way.
        return make_error("USB local talk recording worker failed: " + exception_text(std::current_exception()));
    }
}

Result<std::vector<std::uint8_t>> pull_over_lan(state::AppState& app, const transport::LocalTalkLanTarget& lan,
                                                std::uint64_t seq) {
    if (seq == 0) return make_error("Local talk requires a recording sequence");
    const transport::ClockLinkContext& ctx = app.clock_link;
    VANTREL_TRY(transport::lan::ClockLanLink link,
                transport::lan::open_clock_lan_link(lan.base_url, lan.pairing_key, lan.challenge,
                                                    ctx.lan_address_policy));
    VANTREL_TRY(std::shared_ptr<util::HttpClient> client, transport::lan::clock_lan_client(ctx));
    // The shared WebSocket session is attached only when the target asks for it; otherwise the
    // link keeps what opening gave it.
    if (lan.local_talk_lan_ws) link.ws_slot = ctx.lan_ws_session;
    // One deadline for the whole recording, not for each piece, so many slow replies can't extend
    // the pull without end.
    const transport::lan::LanDeadline deadline = transport::lan::local_talk_timeout_30s();
    std::vector<std::uint8_t> recording;
    // Kept outside the loop with the recording, so each reply is checked against what the earlier
    // ones established.
    std::optional<std::uint64_t> total;
    for (;;) {
        if (Clock::now() >= deadline.at) return make_error(deadline.timeout_text);
        // The bytes received so far are the offset of the next request: after 4096 bytes the clock
        // is asked to go on at 4096. The reply check must therefore extend the recording before
        // the next round.
        VANTREL_TRY(Json reply,
                    transport::lan::clock_lan_ws_exchange(
                        link, *client, transport::local_talk_pull_request(seq, recording.size()), &deadline));
        VANTREL_TRY(const bool eof, transport::check_local_talk_pull_reply(recording, total, seq, std::move(reply)));
        if (eof) return recording;
    }
}

// Removes the recognition file whichever way the recognition ends.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
        std::error_code ec;
        // A failed removal is ignored; the recognition's own result counts.
        std::filesystem::remove(path, ec);
    }
};

Result<std::string> transcribe_through_file(const settings::DesktopSettings& service,
                                            std::span<const std::uint8_t> wav) {
    VANTREL_TRY(const std::filesystem::path path, util::unique_temp_file_name("pelk_local_talk", "wav"));
    const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
    // The path is put before the text, because the file system's message alone wouldn't name the
    // file.
    if (auto written = util::write_new_file(path, bytes); !written)
        return make_error(path.string() + ": " + written.error().text());
    // Created after the write succeeded and before the recognition, so it also covers an early
    // return from the next line.
    const RemoveOnExit cleanup{path};
    VANTREL_TRY(speech::AsrTranscript heard, speech::transcribe_audio_file(service, path));
    return std::move(heard.text);
}

void trace(Clock::time_point start, std::string_view stage, std::string_view detail) {
    const transport::VoiceTimingContext context{start, g_trace_seq.fetch_add(1), 0};
    transport::write_voice_timing_line(context, stage, detail);
}

}  // namespace

std::string intercom_history_key(std::string_view identity, std::string_view companion_id,
                                 std::string_view ai_service) {
    // Gives "identity/companion/service". A change of clock, companion or service changes the key
    // and so separates the conversations.
    std::string key(identity);
    key += '/';
    key += companion_id;
    key += '/';
    key += ai_service;
    return key;
}

std::vector<std::pair<std::string, std::string>> intercom_history_for(state::AppState& app, std::string_view key) {
    return app.local_talk_history.with([&](const state::IntercomHistory& h) {
        // Returns a copy, so the caller can build its prompt without holding on to the shared
        // history. A different key gives an empty history but leaves the stored one in place.
        return h.key == key ? h.pairs : std::vector<std::pair<std::string, std::string>>{};
    });
}

void record_intercom_history(state::AppState& app, std::string_view key, std::string user_text,
                             std::string reply_text) {
    app.local_talk_history.with([&](state::IntercomHistory& h) {
        // Only one conversation is stored. The first finished turn under another key replaces it,
        // so switching back later starts from nothing.
        if (h.key != key) {
            h.key = std::string(key);
            h.pairs.clear();
        } else if (h.pairs.size() >= kIntercomHistoryPairs) {
            // Makes room for the new pair by keeping the newest limit - 1 pairs. If the limit were
            // 4 with 4 pairs stored, the end - 3 bound drops one, and the pair added below makes 4
            // again. The limit must be at least 1.
            h.pairs.erase(h.pairs.begin(), h.pairs.end() - (kIntercomHistoryPairs - 1));
        }
        h.pairs.emplace_back(std::move(user_text), std::move(reply_text));
    });
}

std::string local_talk_chat_content(const std::vector<std::pair<std::string, std::string>>& history,
                                    std::string_view transcript) {
    // The first turn is sent as plain text. Later ones become the text of a JSON array, oldest
    // message first: two stored pairs and the new transcript make five messages.
    if (history.empty()) return std::string(transcript);
    Json messages = Json::array();
    for (const auto& [user, reply] : history) {
        messages.push_back(Json{{"content", user}, {"role", "user"}});
        messages.push_back(Json{{"content", reply}, {"role", "assistant"}});
    }
    messages.push_back(Json{{"content", transcript}, {"role", "user"}});
    return messages.dump();
}

media::Pcm16 local_talk_samples(std::span<const std::uint8_t> bytes) {
    // Two bytes make one sample, low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1.
    // An odd last byte is dropped, so 5 bytes give 2 samples.
    media::Pcm16 samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                               static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8);
    return samples;
}

void level_local_talk_samples(media::Pcm16& samples) {
    std::int32_t peak = 0;
    // Widened before std::abs, because the magnitude of -32768 doesn't fit into 16 bits.
    for (const std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<std::int32_t>(s)));
    // Silence is left alone, which also keeps the division below from dividing by zero. Recordings
    // that already peak at 16000 or more aren't changed either.
    if (peak < 1 || peak > 15999) return;
    // Integer gain, at most 12: a peak of 1000 gives 16, capped to 12, and ends at 12000; 5000
    // gives 3 and ends at 15000; 9000 gives 1 and stays as it is. The cap limits how far the noise
    // of a very quiet recording is raised.
    const std::int32_t gain = std::min<std::int32_t>(16000 / peak, 12);
    // peak * gain stays within 16000, so no sample can overflow.
    for (std::int16_t& s : samples) s = static_cast<std::int16_t>(s * gain);
}

Result<std::string> spawn_local_intercom_recognition(std::span<const std::uint8_t> wav, std::string_view locale,
                                                     const LocalIntercomRecognizer& recognize) {
    // Runs on the calling thread and blocks. An exception becomes a fixed text, while an ordinary
    // error of the recogniser passes through unchanged.
    try {
        return recognize_local_intercom_recording(wav, locale, recognize);
    } catch (...) {
        return make_error("On-device recognition stopped");
    }
}

Result<media::ClockAdpcmClip> local_speech_blocking(std::string_view locale, std::string_view text) {
    // Voice and size cap are the fixed ones of local talk; of the rendered result only the ADPCM
    // clip is kept.
    VANTREL_TRY(speech::CompletionVoiceClip clip,
                speech::render_completion_voice_blocking(locale, text, kLocalSpeechVoice, kLocalSpeechMaxBytes));
    return std::move(clip.adpcm);
}

Result<media::ClockAdpcmClip> spawn_local_speech(std::string_view locale, std::string_view text) {
    // The same barrier as for recognition: a throwing synthesiser ends the turn with an error
    // result.
    try {
        return local_speech_blocking(locale, text);
    } catch (...) {
        return make_error("Local speech synthesis stopped");
    }
}

bool local_talk_session_is_current(state::AppState& app, std::string_view identity,
                                   const transport::LocalTalkTarget& target, std::uint64_t seq) {
    return app.device_state.read([&](const transport::DeviceState& d) {
        // A newer recording has another sequence number, so an older turn stops being current as
        // soon as the device state shows it.
        if (!d.connected || d.local_talk_seq != seq) return false;
        if (const auto* usb = std::get_if<transport::LocalTalkUsbTarget>(&target)) {
            if (d.usb_port != usb->port) return false;
            // A USB clock whose MAC isn't known is identified by its port. Once a MAC is known, a
            // turn begun under the port name no longer matches.
            return d.device_mac == identity || (d.device_mac.empty() && identity == usb->port);
        }
        const auto& lan = std::get<transport::LocalTalkLanTarget>(target);
        // Over LAN the clock must still have the address the turn began with; a new IP gives
        // another base URL and ends the turn.
        return d.device_mac == identity && d.local_talk_turn_transport == "lan" &&
               lan.base_url == platform::sealed_link_base_url(d.wifi_ip);
    });
}

Status local_talk_turn(state::AppState& app, const settings::DesktopSettings& settings,
                       const transport::LocalTalkTarget& target, std::string_view identity, std::uint64_t seq,
                       const LocalTalkOptions& options) {
    const Clock::time_point t0 = Clock::now();
    // The companion is read once, so a change in the character store during the turn can't mix two
    // personas.
    const settings::CharacterStore store = settings::character_store_snapshot(app.characters);
    const settings::CharacterProfile companion = persona_for_agent(store);

    const bool over_usb = std::holds_alternative<transport::LocalTalkUsbTarget>(target);
    Result<std::vector<std::uint8_t>> pulled =
        over_usb ? pull_over_usb(app, std::get<transport::LocalTalkUsbTarget>(target), seq)
                 : pull_over_lan(app, std::get<transport::LocalTalkLanTarget>(target), seq);
    if (!pulled) return std::move(pulled).error();
    const Clock::time_point pulled_at = Clock::now();
    const std::int64_t pull_ms = ms_between(t0, pulled_at);

    media::Pcm16 samples = local_talk_samples(*pulled);
    // The raw bytes aren't needed after the conversion; clearing them here avoids holding the
    // recording twice during the slow calls below.
    pulled->clear();
    pulled->shrink_to_fit();
    level_local_talk_samples(samples);

    // Each part ends with a blank so that the optional role text can be appended directly.
    std::string instructions = "You are " + companion.nickname + ". Reply briefly in the user's language. " +
                               companion.system_prompt + " ";
    if (auto role = role_preset_instruction(companion.id)) instructions += *role;
    const std::string service_text = settings.ai_service.text();
    const std::string history_key = intercom_history_key(identity, companion.id, service_text);

    if (settings.ai_service == settings::AiService::openai) {
        RealtimeSessionConfig config;
        config.history = intercom_history_for(app, history_key);
        // Started before the key is fetched, so that the key, the connection and the voice turn
        // share one limit.
        const RealtimeDeadline until = Clock::now() + options.realtime_limit;
        VANTREL_TRY(const std::string key, require_openai_intercom_key());
        // Fetching the key takes no deadline of its own, so the time it used is checked before
        // connecting.
        if (Clock::now() >= until) return make_error(std::string(kRealtimeTimedOut));
        VANTREL_TRY(RealtimeConnection connection, connect_openai_realtime(key, until));
        config.samples = std::move(samples);
        config.instructions = std::move(instructions);
        VANTREL_TRY(RealtimeTurnResult answer, openai_realtime_voice_turn(std::move(connection), config, until));
        const Clock::time_point answered_at = Clock::now();
        const std::int64_t cloud_ms = ms_between(pulled_at, answered_at);
        // The answer took a while, and the clock may have been unplugged or have begun another
        // recording meanwhile; a late reply mustn't be pushed into that.
        if (!local_talk_session_is_current(app, identity, target, seq)) return make_error(std::string(kTurnEnded));
        VANTREL_TRY_STATUS(transport::push_local_talk_reply(target, app.clock_link, answer.reply_clip, seq));
        // Comes after the push, which returns on failure, so a reply that wasn't delivered never
        // becomes context for the next turn. The transcripts are moved out, so `answer` can't be
        // used for them afterwards.
        record_intercom_history(app, history_key, std::move(answer.user_transcript),
                                std::move(answer.reply_transcript));
        trace(t0, "intercom_realtime",
              "pull_ms=" + std::to_string(pull_ms) + " cloud_ms=" + std::to_string(cloud_ms) +
                  " push_ms=" + std::to_string(ms_between(answered_at, Clock::now())));
        return {};
    }

    // The resolved copy serves file transcription and synthesis; the chat request below gets the
    // original settings.
    VANTREL_TRY(const settings::DesktopSettings service, resolve_ai_service(settings));
    // Built from the levelled samples, so the recogniser hears the raised volume. The samples are
    // freed right after, as only the WAV is used from here on.
    const std::vector<std::uint8_t> wav = media::write_wav_pcm16(media::kClockSampleRate, samples);
    samples.clear();
    samples.shrink_to_fit();
    const std::string locale = settings::normalize_asr_locale(settings.asr_locale);
    const bool on_device = settings.ai_service == settings::AiService::local;

    // Only the local service uses the on-device recogniser; the others transcribe with the
    // resolved service. Both return plain text, so the steps after this don't depend on the
    // choice.
    Result<std::string> heard = on_device ? spawn_local_intercom_recognition(wav, locale, options.recognize)
                                          : transcribe_through_file(service, wav);
    if (!heard) return std::move(heard).error();
    const Clock::time_point heard_at = Clock::now();
    const std::int64_t asr_ms = ms_between(pulled_at, heard_at);

    BrainRequest request;
    request.settings = settings;
    request.persona = companion;
    request.language = locale;
    request.system_prompt = instructions;
    // The transcript is only read here, because it is moved into the history at the end.
    request.message = local_talk_chat_content(intercom_history_for(app, history_key), *heard);
    VANTREL_TRY(const BrainReply reply, brain_chat_reply(request, options.local_model));
    const Clock::time_point chatted_at = Clock::now();
    const std::int64_t chat_ms = ms_between(heard_at, chatted_at);
    // Shortened for speaking. This text, not the full reply, also goes into the history, so the
    // next turn builds on what the user heard.
    std::string speech_text = speech::clean_text_for_speech(reply.reply, kLocalTalkSpeechChars);

    media::ClockAdpcmClip clip;
    if (on_device) {
        // Assigns to the clip declared above, so both branches end in the same ADPCM form and
        // share the push.
        VANTREL_TRY(clip, spawn_local_speech(locale, speech_text));
    } else {
        VANTREL_TRY(const speech::SynthesizedSpeech spoken, speech::synthesize_speech_wav(speech_text, service));
        VANTREL_TRY(clip, media::wav_to_clock_adpcm(spoken.wav));
    }
    const Clock::time_point spoken_at = Clock::now();
    const std::int64_t tts_ms = ms_between(chatted_at, spoken_at);

    // Repeated on this path for the same reason as in the realtime one: three slow stages lie
    // between the pull and this point.
    if (!local_talk_session_is_current(app, identity, target, seq)) return make_error(std::string(kTurnEnded));
    VANTREL_TRY_STATUS(transport::push_local_talk_reply(target, app.clock_link, clip, seq));
    trace(t0, "intercom",
          "service=" + service_text + " link=" + (over_usb ? "usb" : "lan") + " pull_ms=" + std::to_string(pull_ms) +
              " asr_ms=" + std::to_string(asr_ms) + " chat_ms=" + std::to_string(chat_ms) +
              " tts_ms=" + std::to_string(tts_ms) + " push_ms=" + std::to_string(ms_between(spoken_at, Clock::now())));
    // Last, because it moves the transcript and the spoken text away.
    record_intercom_history(app, history_key, std::move(*heard), std::move(speech_text));
    return {};
}

void local_talk_turn_task(state::AppState& app, settings::DesktopSettings settings,
                          transport::LocalTalkTarget target, std::string identity, std::uint64_t seq,
                          const LocalTalkOptions& options) {
    // A failure as the starting value, replaced by the turn's result or by the exception's text.
    Status done = make_error("");
    try {
        done = local_talk_turn(app, settings, target, identity, seq, options);
    } catch (const std::exception& e) {
        done = make_error(e.what());
    }
    // A finished turn needs no closing command, as its reply was already pushed.
    if (done) return;
    // If the clock has moved on, the failure is dropped silently: a finish command would concern a
    // turn it no longer shows.
    if (!local_talk_session_is_current(app, identity, target, seq)) return;
    // Carries the sequence number and a plain failure flag; the error text isn't sent to the
    // clock.
    const Json finish{{"action", "local_talk_finish"}, {"ok", false}, {"seq", seq}};
    (void)send_clock_intercom_command(finish, target, app.clock_link);
}

}  // namespace vantrel::assistant
