#pragma once
// Ready clock clips from the page (Base64 IMA-ADPCM with the 4-byte header):
// the signature sound and a completion voice made outside the voice sync.
// Each is kept in the data directory, uploaded and recorded in the clock
// configuration.
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "util/result.hpp"

namespace vantrel::app::commands {

// The Base64 text of a custom voice as the page may send it: trimmed, the
// part after the first "base64," of a data URL, every white-space character
// removed, then decoded. Errors: "Custom voice ADPCM payload is empty",
// "Invalid Base64 custom voice ADPCM payload: <reason>".
Result<std::vector<std::uint8_t>> decode_custom_voice_payload(std::string_view text);

// Whole milliseconds a clip of `bytes` plays at 16 kHz (two samples a byte
// after the header), rounded half away from zero.
std::uint64_t clip_duration_ms(std::size_t bytes);

// `adpcmB64`, `activate` (optional, default true).
CommandOutcome device_upload_signature_sound(const CommandContext& ctx, const CommandArgs& args);
// `adpcmB64`, `voiceLang` (optional), `poeticText` (optional). The clip then
// counts as the completion voice the clock holds.
CommandOutcome device_upload_custom_voice(const CommandContext& ctx, const CommandArgs& args);

void register_clip_upload_commands(CommandTable& table);

}  // namespace vantrel::app::commands
