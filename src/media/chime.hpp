#pragma once
// Chimes rendered on the desktop as 16 kHz PCM16: presets and the additive
// synthesizer behind them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/pcm.hpp"

namespace vantrel::media {

// The user's own chime, as the audio section of the clock configuration holds it.
struct CustomChime {
    std::vector<std::uint16_t> custom_signature_notes{523, 659, 784, 988};
    std::string custom_signature_timbre = "bell";
    std::uint16_t custom_signature_tempo_ms = 95;
    std::optional<std::string> imported_chime;  // Base64 music clip
};

// Notes in Hz (0 is a rest) at `tempo_ms` per step (clamped to 40..500), with
// the timbre "bell", "bowl", "synth", "square" or "marimba" (exact match; any
// other text is a plain sine). At most 32000 samples; peak 22000. Empty when
// there are no notes or only rests.
Pcm16 synthesize_chime_notes(std::span<const std::uint16_t> notes, std::string_view timbre,
                             std::uint16_t tempo_ms);

// "custom" (exactly) with an imported clip plays the decoded clip as it is.
// Otherwise the trimmed, lower-cased name picks a preset: "none" is silence,
// "custom" the user's notes (first 16, clamped to 130..4000 Hz), the named
// presets their own, anything else the default chord; the result is at half
// level (peaks near 11000).
Pcm16 render_chime_preset(const CustomChime& custom, std::string_view preset);

}  // namespace vantrel::media
