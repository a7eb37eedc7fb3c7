#pragma once
// Texts and addresses shared by the cloud and OpenAI-compatible speech routes
// (recognition and synthesis).
#include <string>
#include <string_view>

namespace vantrel::speech {

// The localised message of a cloud speech failure code ("not_logged_in_asr",
// "not_logged_in_tts", "credits_402_asr", "credits_402_tts", "auth_401",
// "empty_asr") in the UI language (`normalize_ui_language`); any other code
// gives "Vantrel Cloud request failed".
std::string_view cloud_credit_error_text(std::string_view language, std::string_view code);

// The OpenAI API root used when no base address is set.
inline constexpr std::string_view kDefaultOpenAiBaseUrl = "https://api.openai.com/v1";

// The request address of an OpenAI-compatible endpoint: the base trimmed and
// without trailing "/", the default root when empty, "/v1" appended unless
// it already ends so, then `path` (which begins with "/").
std::string openai_endpoint_url(std::string_view base, std::string_view path);

}  // namespace vantrel::speech
