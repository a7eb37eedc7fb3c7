#pragma once
// Ready clock clips from the page (Base64 IMA-ADPCM with the 4-byte header):
// the signature sound and a completion voice made outside the voice sync.
// Each is kept in the data directory, uploaded and recorded in the clock
// configuration (announced).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.hpp"
#include "settings/device_config.hpp"
#include "transport/link/clock_command_result.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::voice {

// The Base64 text of a custom voice as the page may send it: trimmed, the
// part after the first "base64," of a data URL, every white-space character
// removed, then decoded. Errors: "Custom voice ADPCM payload is empty",
// "Invalid Base64 custom voice ADPCM payload: <reason>".
Result<std::vector<std::uint8_t>> decode_custom_voice_payload(std::string_view text);

// Whole milliseconds a clip of `bytes` plays at 16 kHz (two samples a byte
// after the header), rounded half away from zero.
std::uint64_t clip_duration_ms(std::size_t bytes);

struct SignatureUpload {
    transport::ClockCommandResult result;
    std::size_t bytes = 0;
    settings::DeviceConfigV1 stored;
};

// The signature sound; `activate` (default true) makes it the one the clock
// plays.
Result<SignatureUpload> upload_signature_clip(state::AppState& state, const platform::EventSink& app,
                                              std::string_view b64, std::optional<bool> activate);

struct CustomVoiceUpload {
    transport::ClockCommandResult result;
    std::string lang;  // the clock language the voice was given for
    std::string text;  // its line, trimmed to the clock's limit
    std::size_t bytes = 0;
    settings::DeviceConfigV1 stored;
};

// A completion voice; the language defaults to the clock's own (blank and
// the "follow" words too), the line to the configuration's. The clip then
// counts as the completion voice the clock holds.
Result<CustomVoiceUpload> upload_custom_voice_clip(state::AppState& state, const platform::EventSink& app,
                                                   std::string_view b64, const std::optional<std::string>& voice_lang,
                                                   const std::optional<std::string>& poetic_text);

}  // namespace vantrel::app::voice
