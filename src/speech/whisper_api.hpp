#pragma once
// Transcription on an OpenAI-compatible endpoint (the Whisper API), and the
// rule that turns a user-entered OpenAI-compatible base address into a
// request address.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "settings/desktop_settings.hpp"
#include "util/result.hpp"

namespace vantrel::speech {

// Largest recording read for an upload; clips and segments are far smaller.
inline constexpr std::size_t kMaxRecognitionUploadBytes = 256u << 20;
inline constexpr std::int64_t kWhisperRequestTimeoutMs = 30'000;

// The trimmed base without trailing "/" (the OpenAI address when empty),
// "/v1" appended unless it already ends so, then `path`.
std::string openai_endpoint_url(std::string_view base, std::string_view path);

// Reads whisper_api_key, whisper_base_url, whisper_model and asr_locale. The
// trimmed transcript, or one message text ("Whisper API key is empty",
// "Whisper HTTP 401 Unauthorized: <body>", ...).
Result<std::string> transcribe_with_whisper_api(const settings::DesktopSettings& settings,
                                                const std::filesystem::path& audio_path);

}  // namespace vantrel::speech
