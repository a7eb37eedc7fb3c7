#pragma once
// The clock's audio check (the command "device_audio_test"): the sound path
// checked end to end from the page: an optional new volume or
// mute state, the completion voice brought up to date, the clock's own test
// (or, on older firmware, a chime and a pushed speech clip), and the same
// sound on this machine when asked or when the clock stayed silent.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/event_sink.hpp"
#include "state/completion_voice_record.hpp"
#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::audio {

struct DeviceAudioTestRequest {
    std::string mode = "full";
    bool play_on_mac = false;
    bool fallback_to_mac = true;
    std::optional<std::string> lang;
    std::optional<std::string> poetic_custom_text;
    std::optional<std::uint8_t> volume_pct;
    std::optional<bool> muted;

    bool operator==(const DeviceAudioTestRequest&) const = default;
};

inline constexpr auto kDeviceAudioTestRequestMembers = util::record_table<DeviceAudioTestRequest>(
    "DeviceAudioTestRequest",
    util::member("mode", &DeviceAudioTestRequest::mode),
    util::member("play_on_mac", &DeviceAudioTestRequest::play_on_mac),
    util::member("fallback_to_mac", &DeviceAudioTestRequest::fallback_to_mac),
    util::member("lang", &DeviceAudioTestRequest::lang),
    util::member("poetic_custom_text", &DeviceAudioTestRequest::poetic_custom_text),
    util::member("volume_pct", &DeviceAudioTestRequest::volume_pct),
    util::member("muted", &DeviceAudioTestRequest::muted));

// The `req` argument: an object (other member names skipped) or an array of
// the members in declaration order; missing members keep their defaults.
// Errors name the record: "invalid type: ..., expected struct DeviceAudioTestRequest".
Result<DeviceAudioTestRequest> read_device_audio_test_request(const util::Json& value);

struct ClockAudioCheck {
    std::string mode;        // the test mode the clock was asked for
    std::string synced_via;  // the route that played it, "+mac" when this machine did too, or "mac-local"
    std::string detail;      // the clock's last word
    bool played_on_clock = false;
    bool played_on_mac = false;
    std::optional<state::CompletionVoiceSync> voice;  // the completion voice, when the mode used it
};

// Runs the check. Fails when nothing played anywhere (the clock's detail, or
// "Audio test failed (clock unreachable and local playback unavailable)"),
// and in voice mode when no completion voice could be made.
Result<ClockAudioCheck> clock_audio_check(state::AppState& state, const platform::EventSink& app,
                                   const DeviceAudioTestRequest& request);

}  // namespace vantrel::app::audio
