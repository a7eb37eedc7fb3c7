/*
 * Turns a recorded WAV into text with an on-device recogniser, and a line of text into speech with
 * the provider that the settings select. Recognition goes through a temporary file, because the
 * recogniser takes a path; the file is gone before the answer is interpreted. The recogniser is
 * passed in as a function, so a caller can replace the in-process one.
 */
#include "assistant/intercom_speech.hpp"

#include <system_error>

#include "assistant/brain_chat.hpp"
#include "settings/language.hpp"
#include "speech/helper_response.hpp"
#include "speech/voice_lines.hpp"
#include "util/fs.hpp"
#include "util/temp_file_name.hpp"
#include "util/text.hpp"

namespace vantrel::assistant {

namespace {

constexpr std::string_view kNotRecognized = "On-device recognition could not recognize this recording";

// Removes the file when the recognition ends, whichever way.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
        std::error_code ec;
        // The error_code overload doesn't throw on a file system error, which matters in a
        // destructor that may run during unwinding.
        std::filesystem::remove(path, ec);
    }
};

}  // namespace

LocalIntercomRecognizer in_process_local_recognizer() {
    return [](std::string_view path, std::string_view locale) { return speech::ffi_transcribe_local_blocking(path, locale); };
}

Result<std::string> recognize_local_intercom_recording(std::span<const std::uint8_t> wav, std::string_view locale,
                                                       const LocalIntercomRecognizer& recognize) {
    VANTREL_TRY(std::filesystem::path path, util::unique_temp_file_name("pelk_local_intercom", "wav"));
    const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
    VANTREL_TRY_STATUS(util::write_new_file(path, bytes));
    // Only a placeholder, so that the answer outlives the inner block; recognize replaces it.
    Result<std::string> answer = make_error("");
    {
        // Lives only in the inner block: early returns, an exception from recognize and normal
        // completion all remove the file.
        const RemoveOnExit cleanup{path};
        const std::string normalized = settings::normalize_asr_locale(locale);
        const std::string path_text = path.string();
        // A text with a NUL inside would be cut short wherever it is read as a C string, so such a
        // path or locale is refused before the call.
        if (speech::has_interior_nul(path_text)) return make_error("Invalid audio file path");
        if (speech::has_interior_nul(normalized)) return make_error("Invalid recognition locale");
        answer = recognize(path_text, normalized);
    }
    if (!answer) return std::move(answer).error();
    auto reply = speech::read_helper_response(*answer);
    if (!reply) return make_error("Invalid on-device recognition response");
    const std::string_view text = reply->text ? util::trim_unicode(*reply->text) : std::string_view();
    // A missing on_device flag counts as false, so text that isn't marked as recognised on the
    // device is refused like an empty one.
    if (reply->ok && reply->on_device.value_or(false) && !text.empty()) return std::string(text);
    return make_error(std::string(kNotRecognized));
}

Result<speech::SynthesizedSpeech> synthesize_with_intercom_provider(std::string_view text,
                                                                    const settings::DesktopSettings& settings,
                                                                    const settings::DeviceConfigV1& voice,
                                                                    bool intercom) {
    // Both conditions are needed: with `intercom` false, even the openai service goes to the
    // completion voice.
    if (intercom && settings.ai_service == settings::AiService::openai) {
        VANTREL_TRY(settings::DesktopSettings resolved, resolve_ai_service(settings));
        return speech::synthesize_speech_wav(text, resolved);
    }
    return speech::synthesize_completion_voice(text, settings, voice, std::nullopt);
}

}  // namespace vantrel::assistant
