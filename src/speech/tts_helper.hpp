#pragma once
// Synthesis through the helper program pelk-speech, and the language rules
// every synthesis route shares.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/desktop_settings.hpp"
#include "speech/synthesis.hpp"
#include "util/result.hpp"

namespace vantrel::speech {

// The environment variable that points development runs and tests at a
// pelk-speech of their own; looked at only when none is installed.
inline constexpr const char* kSpeechHelperEnv = "VANTREL_PELK_SPEECH";
// Longest one synthesis may take before the helper is stopped.
inline constexpr std::int64_t kSpeechHelperTimeoutMs = 180'000;

// The pelk-speech program: beside the running executable, then in the
// installed library folder ("<prefix>/lib/vantrel/pelk-speech" for a program
// in "<prefix>/bin"), then the path in VANTREL_PELK_SPEECH. The first that
// exists wins; nothing when none does.
std::optional<std::filesystem::path> find_speech_helper();

// "zh-TW", "zh-CN" or "en-US" for a text: kana or Hangul anywhere, or no Han
// character, gives "en-US"; else the side with more Traditional-only or
// Simplified-only characters (counted per Unicode scalar value) wins; a tie
// is decided by the hint (`normalize_ui_language`) when it is Chinese, else
// by the system language (zh-TW or zh-CN).
std::string detect_tts_language(std::string_view text, std::string_view hint, std::string_view system_language);
std::string detect_tts_language(std::string_view text, std::string_view hint);

// A language hint from a cloud voice id: "zh-TW" for ids beginning "zh-TW",
// "zh-HK" or "zh-Hant", "zh-CN" for "zh-CN", "zh-SG" or "zh-Hans", "en" for
// "en-", else `fallback` unchanged.
std::string ui_tts_language(std::string_view voice_id, std::string_view fallback);

// Runs `pelk-speech synthesize <text> <wav> <voice> <rate> <language>` once
// and reads its answer. Blocking. The text is already trimmed. In fallback
// mode the voice is "auto" and the language hint comes from the cloud voice.
// Errors: "Bundled pelk-speech helper not found", "Failed running
// pelk-speech synthesize: {}", "pelk-speech synthesize unexpected output: {}",
// "Failed reading synthesized WAV: {}", "<error>: <detail>".
Result<SynthesizedSpeech> synthesize_with_speech_helper(std::string_view text, const settings::DesktopSettings& settings,
                                                        std::string_view engine_prefix, bool fallback_mode);

// The arguments after "synthesize" as the helper gets them, for a text, an
// output path and a settings snapshot (rate clamped to 90..320).
struct SpeechHelperRequest {
    std::string voice;
    std::string rate;
    std::string language;
};
SpeechHelperRequest speech_helper_request(std::string_view text, const settings::DesktopSettings& settings,
                                          bool fallback_mode);

}  // namespace vantrel::speech
