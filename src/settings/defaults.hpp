#pragma once
// Deployment constants of the settings defaults, kept in one place.
#include <string_view>

namespace vantrel::settings {

// The clock's default mDNS name on the LAN.
inline constexpr std::string_view kDefaultClockUrl = "http://orb-4.local";

// The maker's cloud service (https, no trailing "/").
inline constexpr std::string_view kDefaultCloudBaseUrl = "https://api.vantrel.com";

// The maker's web site and the source repository of the clock's firmware, as
// the coding agents' plugin description names them.
inline constexpr std::string_view kMakerWebSiteUrl = "https://www.vantrel.com";
inline constexpr std::string_view kFirmwareRepositoryUrl = "https://github.com/vantrel/orb-4-clock-esp32";

// OpenAI's public version-1 API base, shared by the transcription, speech
// and chat endpoints.
inline constexpr std::string_view kOpenAiV1BaseUrl = "https://api.openai.com/v1";

inline constexpr std::string_view kDefaultOllamaBaseUrl = "http://127.0.0.1:11434";
inline constexpr std::string_view kDefaultOllamaModel = "qwen2.5:7b";
inline constexpr std::string_view kDefaultOpenclawBaseUrl = "http://127.0.0.1:18789";
inline constexpr unsigned kDefaultLanRealtimePort = 18790;

}  // namespace vantrel::settings
