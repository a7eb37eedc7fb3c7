/*
 * Answers two commands through the platform's speech recogniser: one reports permission and
 * availability for a locale, the other turns an audio file into text. Transcription checks the
 * arguments, the file, the permission and the recogniser in that order, so the first obstacle
 * decides the error, and recognition starts only once all have passed. run_status only reads the
 * permission, while run_transcribe may also ask for it.
 */
#include "speech_helper/status_transcribe.hpp"

#include <filesystem>
#include <optional>

#include "platform/app_bundle.hpp"
#include "platform/env.hpp"
#include "platform/speech_recognizer.hpp"
#include "speech_common/authorization.hpp"
#include "speech_common/recognition.hpp"
#include "speech_common/speech_locale.hpp"

namespace vantrel::speech_helper {
namespace {

using platform::kSpeechAuthAuthorized;
using platform::kSpeechAuthNotDetermined;

// A lookup set in the environment object replaces the process environment completely; a name it
// lacks is not looked up again there.
bool env_has(const HelperEnvironment& env, const char* name) {
    return env.env ? env.env(name).has_value() : platform::env_var(name).has_value();
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    // The error_code form returns false where the path can't be examined, instead of throwing. A
    // folder counts as existing too.
    return std::filesystem::exists(path, ec);
}

}  // namespace

std::string_view auth_status_name(int status) { return platform::speech_auth_status_word(status); }

SpeechJsonResult speech_inproc_fallback(const std::string& locale, int status) {
    SpeechJsonResult r;
    r.locale = locale;
    // Must be set before the hint, which dereferences it.
    r.status = std::string(auth_status_name(status));
    r.error = "speech_not_authorized";
    r.hint = "macOS Speech Recognition is not authorized (" + *r.status +
             "). Grant permission in System Settings > Privacy & Security > Speech Recognition, or use Whisper API "
             "fallback.";
    return r;
}

SpeechJsonResult run_status(const std::vector<std::string>& args) {
    const auto& backend = platform::speech_recognizer_backend();
    std::optional<std::string_view> given;
    if (!args.empty()) given = args[0];
    const std::string locale = speech_common::normalize_speech_locale(given);
    const int status = backend.authorization_status();
    SpeechJsonResult r;
    // Permission alone decides ok; a locale without a usable recogniser only clears on_device.
    r.ok = status == kSpeechAuthAuthorized;
    r.locale = locale;
    r.on_device = backend.recognizer_exists(locale.c_str()) && backend.recognizer_available(locale.c_str());
    r.status = std::string(auth_status_name(status));
    return r;
}

SpeechJsonResult run_transcribe(const std::vector<std::string>& args, const HelperEnvironment& env) {
    SpeechJsonResult r;
    if (args.empty()) {
        r.error = "missing_audio_path";
        r.hint = "Usage: transcribe <wav_or_aiff_path> [locale=en-US]";
        return r;
    }
    const std::string& path = args[0];
    if (!file_exists(path)) {
        r.error = "file_not_found";
        r.detail = path;
        return r;
    }
    bool on_device_flag = false;
    std::optional<std::string_view> given;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // The last argument without a dash wins, and other dashed ones are ignored: "a.wav en-US
        // --on-device zh-TW" gives zh-TW with the flag set. The empty test comes first so that [0]
        // is read only from a non-empty string.
        if (args[i] == "--on-device") on_device_flag = true;
        else if (args[i].empty() || args[i][0] != '-') given = args[i];
    }
    const std::string locale = speech_common::normalize_speech_locale(given);
    // Set ahead of the permission and recogniser checks so that their errors carry the locale; the
    // two errors above go out without it.
    r.locale = locale;

    const auto& backend = platform::speech_recognizer_backend();
    const bool in_bundle = platform::program_in_app_bundle(env.program_path);
    int status = backend.authorization_status();
    // Only an undecided permission leads to a prompt; a decision already made goes straight to the
    // check below.
    if (status == kSpeechAuthNotDetermined) {
        // A prompt can only appear for the app itself, never from a terminal.
        if (env_has(env, "TERM_PROGRAM") || env_has(env, "SHLVL") || !in_bundle) {
            r.status = "not_determined";
            r.error = "speech_not_authorized";
            r.hint = "macOS Speech Recognition requires launching Vantrel Tabberly.app to grant permission, or "
                     "configure Whisper API fallback.";
            return r;
        }
        // Without an answer the status stays undetermined, and the next check refuses it like a
        // denial.
        status = speech_common::request_authorization_and_wait(backend, env.auth_wait).value_or(status);
    }
    if (status != kSpeechAuthAuthorized) return speech_inproc_fallback(locale, status);

    if (!backend.recognizer_exists(locale.c_str())) {
        r.error = "unsupported_locale";
        return r;
    }
    if (!backend.recognizer_available(locale.c_str())) {
        r.error = "recognizer_unavailable";
        return r;
    }
    // The flag is a wish, not a demand: without on-device support the recording takes the "either"
    // route, and the result's on_device is false.
    const bool on_device = on_device_flag && backend.supports_on_device(locale.c_str());
    auto outcome = speech_common::recognize_recording(
        backend, locale, path, on_device ? platform::SpeechTaskRoute::on_device : platform::SpeechTaskRoute::either);
    // Tested before the text, so a timeout is reported even if some text came with it.
    if (outcome.timed_out) {
        r.error = "recognition_timeout";
        return r;
    }
    if (outcome.text) {
        r.ok = true;
        r.text = std::move(outcome.text);
        r.on_device = on_device;
        return r;
    }
    r.error = "recognition_failed";
    // With neither a text nor an error from the recogniser, the detail still names a cause.
    r.detail = outcome.error.value_or("empty_transcription");
    return r;
}

}  // namespace vantrel::speech_helper
