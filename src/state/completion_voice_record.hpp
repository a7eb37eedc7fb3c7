#pragma once
// What a completion-voice sync made and where it went.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::state {

struct CompletionVoiceSync {
    std::string lang;                       // the clock language used
    std::string voice_used;                 // the voice or engine that spoke it
    std::string text_used;                  // the sentence spoken
    std::vector<std::uint8_t> adpcm;        // the clock clip
    std::optional<std::string> via;         // the route that took it, or "cached"; none when it did not arrive
    std::optional<std::vector<std::uint8_t>> wav;  // the 16 kHz WAV the clip was made from
    std::string detail;                     // the clock's or the step's message; the failure when `via` is none
    std::uint64_t duration_ms = 0;          // the clip's length at 16 kHz
};

}  // namespace vantrel::state
