#pragma once
// Voice auditions: a short sample in a built-in, system or cloud voice,
// played on this machine, with the voice and provider that answered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/desktop_settings.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::speech {

struct VoicePreviewRequest {
    std::string mode;    // "cloud"/"cloned" (any case, blanks around) or local
    std::string locale;
    std::optional<std::string> system_voice_name;
    std::optional<std::string> cloud_voice_id;
    std::optional<std::string> cloud_provider_id;
    settings::DesktopSettings settings;
    std::uint8_t volume = 0;  // 0..100
    bool play = true;
};

struct VoicePreviewResult {
    std::string mode;  // "local" or "cloud"
    std::string voice_used;
    std::string provider_used;
    std::string text_preview;
    std::uint64_t latency_ms = 0;
    bool ok = true;
};

// The reply of the audition command: ok, mode, voice_used, provider_used,
// text_preview and latency_ms, in that order.
util::OrderedJson voice_preview_reply(const VoicePreviewResult& result);

// Total time of one cloud preview request, and the largest reply read.
inline constexpr std::int64_t kCloudPreviewTimeoutMs = 20'000;
inline constexpr std::size_t kCloudPreviewMaxBodyBytes = 32u << 20;

// Blocking (run it on the pool); the sample keeps playing after it returns.
Result<VoicePreviewResult> synthesize_voice_preview(const VoicePreviewRequest& request);

// The greeting spoken by auditions, by `normalize_ui_language` of `language`.
std::string_view preview_greeting_text(std::string_view language);

// The part after the first "base64,", or nothing.
std::optional<std::string_view> split_data_url_payload(std::string_view text);

// Standard Base64 (RFC 4648, padded). Error: "Failed decoding preview audio
// base64: {}".
Result<std::vector<std::uint8_t>> decode_preview_audio(std::string_view base64);

// What a JSON preview reply holds (the cloud route's reading of it, apart
// so that it can be tested and fuzzed on its own).
struct CloudPreviewAudio {
    std::vector<std::uint8_t> audio;
    std::string extension;  // "wav", "ogg" or "mp3"
    std::string voice_used;
    std::string provider_used;
    std::string text_preview;
};
// Errors: "Invalid cloud preview JSON: {}", "Cloud TTS preview failed: {}",
// "Cloud TTS preview response missing audio_b64", the Base64 text, "Cloud TTS
// preview audio was empty".
Result<CloudPreviewAudio> read_cloud_preview_json(std::string_view body, std::string_view greeting);

}  // namespace vantrel::speech
