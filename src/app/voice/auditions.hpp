#pragma once
// Hearing a voice before choosing it: a sample on this machine, a cloud
// voice speaking the completion line on the clock, and a companion's
// greeting in its own voice and rate. A balance the cloud reports on the way
// is stored and announced.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/event_sink.hpp"
#include "speech/voice_preview.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::voice {

// What the voice page asks to hear; each absent voice falls back to the
// clock configuration's, an absent volume to the configuration's playback
// volume.
struct VoiceSample {
    std::string mode;
    std::string locale;
    std::optional<std::string> system_voice_name;
    std::optional<std::string> tts_voice_id;
    std::optional<std::string> tts_provider_id;
    std::optional<std::uint8_t> volume_pct;
};

// Synthesises the sample and plays it here.
Result<speech::VoicePreviewResult> audition_voice_sample(const state::AppState& state, const VoiceSample& sample);

struct CloudVoiceAudition {
    std::string provider_used;
    std::string via;
    std::string voice_used;
};

// The cloud voice (only it: no local voice stands in) speaks the completion
// line of `locale` on the clock; only while the clock can play. Error:
// "Device audio is unavailable. Check the connection, volume and TTS settings."
Result<CloudVoiceAudition> audition_cloud_voice_on_clock(state::AppState& state, const platform::EventSink& app,
                                                         const std::string& voice_id, const std::string& provider_id,
                                                         const std::string& locale);

// `text` in the companion's voice and rate (each when usable, else the
// settings'), played here from a private temporary file removed afterwards.
// Gives the engine's label.
Result<std::string> preview_character_voice(state::AppState& state, const platform::EventSink& app,
                                            const std::string& text, const std::string& voice, std::uint32_t rate);

}  // namespace vantrel::app::voice
