#include "app/audio/clock_audio_check.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "app/tray.hpp"
#include "app/voice/completion_voice.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "media/chime.hpp"
#include "media/clock_clip.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"
#include "settings/device_config.hpp"
#include "settings/device_language.hpp"
#include "settings/language.hpp"
#include "settings/settings_store.hpp"
#include "speech/voice_playback.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/persona/config_sync.hpp"
#include "transport/ops/audio/clock_audio.hpp"
#include "transport/ops/audio/speech_delivery.hpp"
#include "transport/ops/uploads/uploads.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::app::audio {

using settings::DesktopSettings;
using settings::DeviceConfigV1;

namespace {

enum class Mode { full, voice, signature };

constexpr std::string_view kNothingPlayed = "Audio test failed (clock unreachable and local playback unavailable)";

Mode mode_of(std::string_view name) {
    if (name == "voice") return Mode::voice;
    if (name == "signature") return Mode::signature;
    return Mode::full;
}

// Step by step the route that carried the sound and the clock's last word.
struct ClockOutcome {
    bool played = false;
    std::string via;
    std::string detail;

    void take(const transport::ClockCommandResult& r, std::string_view suffix) {
        played = true;
        via = r.via + std::string(suffix);
        detail = r.detail;
    }
};

// A sound the clock turned down was not played: each step counts only when
// the clock accepted it, and a refusal sends the test on to the next route.
ClockOutcome test_on_clock(state::AppState& s, const transport::ClockRoute& route, Mode mode, std::string_view mode_name,
                           bool connected, const std::optional<state::CompletionVoiceSync>& voice) {
    using transport::accepted_by_clock;
    ClockOutcome out;
    auto tested = accepted_by_clock(transport::run_clock_audio_test(s.clock_link, route, mode_name));
    if (tested) {
        out.take(*tested, "");
        return out;
    }
    out.detail = tested.error().text();
    if (!connected) return out;
    // The older route (firmware without the test, or a clock that said no):
    // a chime, then the voice as speech.
    if (mode != Mode::voice) {
        if (auto chimed = accepted_by_clock(transport::send_clock_chime(s.clock_link, route, "done")))
            out.take(*chimed, "-legacy");
        if (mode == Mode::signature) return out;
    }
    if (voice) {
        const auto started = std::chrono::steady_clock::now();
        if (auto pushed =
                accepted_by_clock(transport::prepare_clock_adpcm_clips(started, s.clock_link, route, voice->adpcm)))
            out.take(*pushed, "-legacy");
    }
    return out;
}

media::Pcm16 signature_samples(const DeviceConfigV1& config) {
    return media::render_chime_preset(settings::custom_chime_of(config), config.audio.signature_sound);
}

// What this machine plays for the mode; none when there is nothing to play.
std::optional<std::vector<std::uint8_t>> sound_for_mac(Mode mode, const DeviceConfigV1& config,
                                                       const std::optional<state::CompletionVoiceSync>& voice) {
    if (mode == Mode::signature) {
        const media::Pcm16 samples = signature_samples(config);
        if (samples.empty()) return std::nullopt;
        return media::write_wav_pcm16(media::kClockSampleRate, samples);
    }
    if (!voice || !voice->wav) return std::nullopt;
    if (mode == Mode::full && config.audio.play_signature_on_done) {
        // The clock plays its signature before the voice; so does this machine.
        if (auto parsed = media::parse_wav(*voice->wav))
            if (auto at_16k = media::resample_pcm16_to_16k(parsed->sample_rate, parsed->samples))
                return media::write_wav_pcm16(media::kClockSampleRate,
                                              media::join_pcm_with_gap(signature_samples(config), *at_16k));
    }
    return *voice->wav;
}

bool play_here(const std::vector<std::uint8_t>& wav, std::uint8_t volume) {
    try {
        return speech::play_wav_on_mac(wav, volume) && volume != 0;
    } catch (...) {
        return false;
    }
}

}  // namespace

Result<DeviceAudioTestRequest> read_device_audio_test_request(const util::Json& value) {
    return util::read_record_value(DeviceAudioTestRequest{}, value, kDeviceAudioTestRequestMembers);
}

Result<ClockAudioCheck> clock_audio_check(state::AppState& s, const platform::EventSink& app,
                                   const DeviceAudioTestRequest& req) {

    const std::string mode_name = transport::audio_test_mode(req.mode);
    const Mode mode = mode_of(mode_name);
    const DesktopSettings settings = settings::settings_snapshot(s.settings);
    DeviceConfigV1 config = s.device_config.snapshot();
    const transport::DeviceState device = s.device_state.snapshot();
    const transport::ClockRoute route = transport::clock_route_of(settings);

    const bool audio_given = req.volume_pct || req.muted;
    if (audio_given) {
        config = s.device_config.change([&](DeviceConfigV1& c) {
            if (req.volume_pct) c.audio.volume_pct = std::min<std::uint8_t>(*req.volume_pct, 100);
            if (req.muted) c.audio.muted = *req.muted;
        });
        const transport::DeviceState now = s.device_state.write([&](transport::DeviceState& d) {
            d.volume = config.audio.volume_pct;
            d.muted = config.audio.muted;
            return d;
        });
        (void)state::emit_device_state(app, now);
        set_tray_mute_checked(s, config.audio.muted);
        (void)state::emit_device_config(app, config);
    }
    const std::uint8_t capped_volume = std::min<std::uint8_t>(config.audio.volume_pct, 100);
    const std::uint8_t effective_volume = config.audio.muted ? 0 : capped_volume;
    if (device.connected || audio_given)
        (void)transport::push_agent_config(s.clock_link, route, capped_volume, config.audio.muted);

    std::string lang;
    const std::string_view lang_given = req.lang ? util::trim_unicode(*req.lang) : std::string_view();
    if (lang_given.empty() || util::equals_ignore_ascii_case(lang_given, "follow_ui"))
        lang = settings::effective_device_language(config);
    else
        lang = settings::normalize_clock_language(lang_given);
    const std::string line = req.poetic_custom_text
                                 ? util::trim_to_max_bytes(util::trim_unicode(*req.poetic_custom_text),
                                                           transport::kPoeticTextMaxBytes)
                                 : config.audio.poetic_custom_text;

    std::optional<state::CompletionVoiceSync> voice;
    if (mode == Mode::voice || (mode == Mode::full && config.audio.play_poetic_voice_on_done)) {
        auto synced = app::voice::sync_completion_voice(lang, line, s, settings, config, /*force=*/false);
        if (!synced && mode == Mode::voice) return std::move(synced).error();
        if (synced) voice = std::move(*synced);
    }
    if (voice) {
        const std::uint64_t bytes = voice->adpcm.size();
        if (config.custom_voice_bytes != bytes) {
            config.custom_voice_bytes = bytes;
            const DeviceConfigV1 stored = s.device_config.change(
                [&](DeviceConfigV1& c) { c.custom_voice_bytes = bytes; }, state::DeviceConfigStore::Stamp::keep);
            (void)state::emit_device_config(app, stored);
        }
    }

    const ClockOutcome clock = test_on_clock(s, route, mode, mode_name, device.connected, voice);

    bool played_on_mac = false;
    if (req.play_on_mac || (!clock.played && req.fallback_to_mac))
        if (auto wav = sound_for_mac(mode, config, voice)) played_on_mac = play_here(*wav, effective_volume);

    std::string synced_via;
    if (clock.played && played_on_mac) synced_via = clock.via + "+mac";
    else if (clock.played) synced_via = clock.via;
    else if (played_on_mac) synced_via = "mac-local";
    else return make_error(clock.detail.empty() ? std::string(kNothingPlayed) : clock.detail);

    return ClockAudioCheck{mode_name, std::move(synced_via), clock.detail, clock.played, played_on_mac, std::move(voice)};
}

}  // namespace vantrel::app::audio
