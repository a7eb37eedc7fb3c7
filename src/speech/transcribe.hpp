#pragma once
// The one entry that turns a recording into text: the recognition mode of
// the settings picks the maker's cloud, the Whisper API or the in-process
// recogniser; the cloud may fall back to the in-process one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/desktop_settings.hpp"
#include "speech/helper_response.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::speech {

struct AsrTranscript {
    std::string text;    // trimmed, never empty
    std::string engine;  // "vantrel-cloud (<provider>)", "macos-speech (en-US, on-device)", "whisper-api", ...
    std::optional<std::int64_t> credits_remaining;  // only from the cloud
    bool local_fallback = false;                    // the cloud failed and the in-process engine heard it
};

inline constexpr std::int64_t kCloudAsrTimeoutMs = 30'000;

// Blocking (requests, the in-process recogniser): run it on the pool. The
// message of a failure is shown to the user unchanged. Callers pass a
// `credits_remaining` to set_cloud_credits_balance.
Result<AsrTranscript> transcribe_audio_file(const settings::DesktopSettings& settings,
                                            const std::filesystem::path& audio_path);

// The route of the in-process engine: on its own ("macos-speech ..."), or as
// the cloud's fallback ("macos-fallback (<locale>)").
enum class LocalAsrRoute { own, cloud_fallback };

// The in-process engine with its own Whisper fallback.
Result<AsrTranscript> transcribe_with_macos_speech(const settings::DesktopSettings& settings,
                                                   const std::filesystem::path& audio_path, LocalAsrRoute route);

// The message of an unsuccessful module reply: the "error" code (else
// "speech_recognition_failed"), then ": " and the first present of "hint",
// "detail", "status" when that one is not empty.
std::string in_process_failure_message(const HelperResponse& reply);

// The localised text of a cloud speech failure code ("not_logged_in_asr",
// "auth_401", ...) for the UI language setting; an unknown code gives
// "Vantrel Cloud request failed".
std::string_view cloud_credit_error_text(std::string_view language, std::string_view code);

// An integer as it is, a fraction rounded half away from zero, saturating at
// the signed 64-bit limits; anything else (a string of digits too) nothing.
std::optional<std::int64_t> json_rounded_integer(const util::Json* value);

}  // namespace vantrel::speech
