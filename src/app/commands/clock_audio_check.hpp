#pragma once
// The sound path checked end to end from the page: an optional new volume or
// mute state, the completion voice brought up to date, the clock's own test
// (or, on older firmware, a chime and a pushed speech clip), and the same
// sound on this machine when asked or when the clock stayed silent.
#include <cstdint>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::app::commands {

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

// `req` (optional): answers {"ok", "mode", "synced_via", "detail",
// "played_on_clock", "played_on_mac", "voice_used", "text_used", "adpcm_bytes"}
// or fails when nothing played anywhere.
CommandOutcome clock_audio_check(const CommandContext& ctx, const CommandArgs& args);

// Registers the operation under its wire name "device_audio_test".
void register_clock_audio_check_command(CommandTable& table);

}  // namespace vantrel::app::commands
