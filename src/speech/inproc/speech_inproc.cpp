/*
 * Answers permission and transcription requests through the platform's speech recogniser backend.
 * Each call normalises the locale, reads the current authorization status and fills one result, in
 * which failures appear as error codes instead of exceptions. Transcription tries the on-device
 * recogniser first and, if the mode allows it, the network one. The only shared state is the pair
 * of wait limits, which is guarded by a mutex and copied out when a wait is about to start.
 */
#include "speech/inproc/speech_inproc.hpp"

#include <filesystem>
#include <mutex>
#include <string>

#include "platform/speech_recognizer.hpp"
#include "speech_common/authorization.hpp"
#include "speech_common/recognition.hpp"
#include "speech_common/speech_locale.hpp"
#include "util/text.hpp"

namespace vantrel::speech::inproc {
namespace {

using platform::kSpeechAuthAuthorized;
using platform::kSpeechAuthNotDetermined;

// Guards g_waits; inproc_waits and set_inproc_waits lock it and pass copies, so no caller holds a
// reference into it.
std::mutex g_waits_mutex;
InprocWaits g_waits;

std::string word(int status) { return std::string(platform::speech_auth_status_word(status)); }

// Support is asked only for a locale that has a recogniser at all; the && skips the second query
// otherwise.
bool on_device_support(const platform::SpeechRecognizerBackend& backend, const std::string& locale) {
    return backend.recognizer_exists(locale.c_str()) && backend.supports_on_device(locale.c_str());
}

// Here `ok` means permission is granted, not merely that the query worked: a denied status gives
// ok = false with no error set.
SpeechInprocResult status_result(const std::string& locale, bool on_device, int status) {
    SpeechInprocResult r;
    r.ok = status == kSpeechAuthAuthorized;
    r.locale = locale;
    r.on_device = on_device;
    r.status = word(status);
    return r;
}

}  // namespace

InprocWaits inproc_waits() {
    std::lock_guard lock(g_waits_mutex);
    return g_waits;
}

// Affects later waits only; a call that has already copied its limit keeps the old one.
void set_inproc_waits(InprocWaits waits) {
    std::lock_guard lock(g_waits_mutex);
    g_waits = waits;
}

SpeechInprocResult speech_status(std::optional<std::string_view> locale) {
    const auto& backend = platform::speech_recognizer_backend();
    const std::string normalized = speech_common::normalize_speech_locale(locale);
    const int status = backend.authorization_status();
    return status_result(normalized, on_device_support(backend, normalized), status);
}

// Prompts only when the status is undecided and the process was launched as an app bundle. A
// decided status is returned at once, so repeated calls after an answer do not ask again.
SpeechInprocResult request_speech_auth(std::optional<std::string_view> locale) {
    const auto& backend = platform::speech_recognizer_backend();
    const std::string normalized = speech_common::normalize_speech_locale(locale);
    int status = backend.authorization_status();
    if (status != kSpeechAuthNotDetermined)
        return status_result(normalized, on_device_support(backend, normalized), status);
    // Outside a launched bundle no request is made; the result keeps the undecided status and adds
    // an error and a hint.
    if (!backend.is_launched_app_bundle()) {
        auto r = status_result(normalized, on_device_support(backend, normalized), status);
        r.error = "speech_not_authorized";
        r.detail = "Launch Vantrel Tabberly.app to trigger macOS Speech Recognition permission dialog";
        return r;
    }
    auto answer = speech_common::request_authorization_and_wait(backend, inproc_waits().auth_wait);
    // The status is read again after the wait and wins over the callback's answer. That answer
    // counts only while the backend still says undecided, and with no answer in time the status
    // stays undecided.
    status = backend.authorization_status();
    if (status == kSpeechAuthNotDetermined) status = answer.value_or(kSpeechAuthNotDetermined);
    return status_result(normalized, on_device_support(backend, normalized), status);
}

// The checks run in a fixed order, and the first failure decides the error: path given, file
// present, permission, locale, then network availability. Only after them does recognition start.
SpeechInprocResult transcribe_core(std::optional<std::string_view> path, std::optional<std::string_view> locale,
                                   TranscribeMode mode) {
    const auto& backend = platform::speech_recognizer_backend();
    SpeechInprocResult r;
    r.locale = speech_common::normalize_speech_locale(locale);
    // Refers into r, so r.locale must not be reassigned while loc is in use.
    const std::string& loc = *r.locale;
    if (!path) {
        r.error = "missing_audio_path";
        return r;
    }
    std::error_code ec;
    // The error_code overload keeps a file system failure from throwing; such a failure ends as
    // file_not_found too.
    if (!std::filesystem::exists(std::string(*path), ec)) {
        r.error = "file_not_found";
        r.detail = std::string(*path);
        return r;
    }
    if (const int status = backend.authorization_status(); status != kSpeechAuthAuthorized) {
        r.on_device = false;
        r.status = word(status);
        r.error = "speech_not_authorized";
        r.detail = "status=" + *r.status;
        return r;
    }
    if (!backend.recognizer_exists(loc.c_str())) {
        r.error = "unsupported_locale";
        return r;
    }
    const bool supports = backend.supports_on_device(loc.c_str());
    // Checked only when the network may be used; local_only goes on without asking for
    // availability.
    if (mode == TranscribeMode::server_allowed && !backend.recognizer_available(loc.c_str())) {
        r.on_device = supports;
        r.error = "recognizer_unavailable";
        return r;
    }
    const auto timeout = inproc_waits().recognition_timeout;
    // Blank text counts as no text, so an attempt that returns only white space falls through to
    // the next step instead of reporting success.
    auto trimmed_text = [](const std::optional<std::string>& text) -> std::optional<std::string> {
        if (!text) return std::nullopt;
        std::string_view t = util::trim_unicode(*text);
        if (t.empty()) return std::nullopt;
        return std::string(t);
    };

    // Kept so that a later failure can still explain the on-device attempt. It stays empty if that
    // attempt was skipped or gave no error.
    std::optional<std::string> first_error;
    if (supports) {
        auto attempt = speech_common::recognize_recording(backend, loc, std::string(*path),
                                                          platform::SpeechTaskRoute::on_device, timeout);
        if (auto text = trimmed_text(attempt.text)) {
            r.ok = true;
            r.text = std::move(text);
            r.on_device = true;
            r.status = "authorized";
            return r;
        }
        first_error = std::move(attempt.error);
    }
    r.status = "authorized";
    // This return must stay ahead of the server attempt: it is what keeps local_only recordings
    // off the network.
    if (mode == TranscribeMode::local_only) {
        r.on_device = supports;
        r.error = "on_device_recognition_failed";
        r.detail = first_error.value_or("local_recognizer_unavailable");
        return r;
    }
    auto server = speech_common::recognize_recording(backend, loc, std::string(*path),
                                                     platform::SpeechTaskRoute::server, timeout);
    r.on_device = false;
    if (auto text = trimmed_text(server.text)) {
        r.ok = true;
        r.text = std::move(text);
        return r;
    }
    r.error = "recognition_failed";
    // The server's own error comes first, then the on-device one, and "empty_transcription" when
    // neither attempt reported any.
    r.detail = server.error ? *server.error : first_error.value_or("empty_transcription");
    return r;
}

}  // namespace vantrel::speech::inproc
