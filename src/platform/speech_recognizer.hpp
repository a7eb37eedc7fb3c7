#pragma once
// The speech recogniser seam: one table of function pointers standing for the
// system's recogniser (authorisation, recognisers per locale, recognition
// tasks). The Linux table runs pocketsphinx on the user's machine; the fake
// table (fake_speech_recognizer.hpp) lets tests play any answer, including
// the refusals and time-outs Linux never gives.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::platform {

// Authorisation states as the system reports them; any other value is
// possible and reads as "unknown".
inline constexpr int kSpeechAuthNotDetermined = 0;
inline constexpr int kSpeechAuthDenied = 1;
inline constexpr int kSpeechAuthRestricted = 2;
inline constexpr int kSpeechAuthAuthorized = 3;

// "not_determined", "denied", "restricted", "authorized" or "unknown".
std::string_view speech_auth_status_word(int status);

// Which recogniser a task may use. A request that requires the device runs
// `on_device`; a request that may use either runs `either`; the explicit
// network attempt runs `server`.
enum class SpeechTaskRoute { on_device, either, server };

// One running recognition, owned by the backend that started it; each
// backend derives its own task type.
struct SpeechTask {
    virtual ~SpeechTask() = default;
};

struct SpeechRecognizerBackend {
    // The current authorisation, without asking.
    int (*authorization_status)();
    // Asks the user. `done` is called exactly once, on any thread, possibly
    // before this returns, possibly never (an unanswered prompt).
    void (*request_authorization)(void (*done)(void* ctx, int status), void* ctx);
    // The process was launched from an app bundle (see app_bundle.hpp).
    bool (*is_launched_app_bundle)();

    // A recogniser exists for the locale ("en-US"). Never loads a model.
    bool (*recognizer_exists)(const char* locale);
    // It is ready to use now.
    bool (*recognizer_available)(const char* locale);
    // It can recognise without the network.
    bool (*supports_on_device)(const char* locale);

    // Starts a task for 16 kHz mono audio. Nothing with `error` empty: the
    // route has no recogniser here (it yields no text and no error).
    SpeechTask* (*start_task)(const char* locale, SpeechTaskRoute route, std::string* error);
    // Hands the task the next samples; false with `error` on failure.
    bool (*feed)(SpeechTask* task, const std::int16_t* samples, std::size_t count, std::string* error);
    // The best text so far (possibly empty).
    std::string (*hypothesis)(SpeechTask* task);
    // Ends the audio and gives the final text; false with `error` on failure.
    bool (*finish)(SpeechTask* task, std::string* text, std::string* error);
    // Cancels the task if it still runs and frees it.
    void (*release)(SpeechTask* task);

    // Milliseconds of the clock recognition deadlines are measured on.
    std::int64_t (*now_ms)();
};

// The table in use: the Linux one unless a test installed another.
const SpeechRecognizerBackend& speech_recognizer_backend();
// Installs a table (kept by pointer; it must outlive its use); nullptr puts
// the Linux one back.
void set_speech_recognizer_backend(const SpeechRecognizerBackend* backend);

// The Linux table: always authorised, pocketsphinx on the device, no server.
const SpeechRecognizerBackend& pocketsphinx_backend();

// Where recognition models live, a setting of the platform layer. en-US uses
// Debian's pocketsphinx-en-us model; any other locale "<user_models_dir>/<locale>"
// (by default ~/.vantrel/speech_models/<locale>).
struct SpeechModelPaths {
    std::filesystem::path en_us_model_dir = "/usr/share/pocketsphinx/model/en-us";
    std::optional<std::filesystem::path> user_models_dir;
};
SpeechModelPaths speech_model_paths();
void set_speech_model_paths(SpeechModelPaths paths);

// The model folder of a locale when it exists. Locales other than plain
// letters, digits and "-" never name a folder.
std::optional<std::filesystem::path> speech_model_dir(std::string_view locale);

// The files of a pocketsphinx model folder, found without loading anything:
// the first subfolder (by name) holding "mdef", the first "*.lm.bin" or
// "*.lm" file that is not a phone model, the first "*.dict" or "*.dic" file.
struct PocketsphinxModelFiles {
    std::filesystem::path acoustic_model;
    std::filesystem::path language_model;
    std::filesystem::path dictionary;
};
std::optional<PocketsphinxModelFiles> find_pocketsphinx_model(const std::filesystem::path& dir);

}  // namespace vantrel::platform
