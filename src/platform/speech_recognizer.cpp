/*
 * Holds two process-wide settings for speech recognition, the backend table in use and the model
 * folders, and finds models on disk. The backend is an atomic pointer, while the folders are
 * copied in and out under a mutex. A locale is turned into a folder first, and that folder is then
 * searched for the three parts a pocketsphinx model needs. Both steps only look at the file system
 * and answer with nothing when a piece is absent.
 */
#include "platform/speech_recognizer.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/env.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;

std::atomic<const SpeechRecognizerBackend*> g_backend{nullptr};

std::mutex g_paths_mutex;
SpeechModelPaths g_paths;

std::optional<fs::path> default_user_models_dir() {
    if (auto home = env_var("HOME")) return fs::path(*home) / ".vantrel" / "speech_models";
    // The account's home folder stands in when HOME is not available.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return fs::path(pw->pw_dir) / ".vantrel" / "speech_models";
    return std::nullopt;
}

// A locale used as a folder name: "en-GB", never "../x" or an empty name.
bool is_plain_locale(std::string_view locale) {
    // Dots and slashes are refused, so the locale stays one folder name below the base. "en_GB" is
    // refused too, for its underscore.
    if (locale.empty() || locale.size() > 64) return false;
    return std::all_of(locale.begin(), locale.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string_view speech_auth_status_word(int status) {
    switch (status) {
        case kSpeechAuthNotDetermined: return "not_determined";
        case kSpeechAuthDenied: return "denied";
        case kSpeechAuthRestricted: return "restricted";
        case kSpeechAuthAuthorized: return "authorized";
        default: return "unknown";
    }
}

const SpeechRecognizerBackend& speech_recognizer_backend() {
    // Acquire pairs with the release in the setter: a thread that sees a new pointer also sees the
    // table contents written before it was installed.
    const SpeechRecognizerBackend* b = g_backend.load(std::memory_order_acquire);
    return b ? *b : pocketsphinx_backend();
}

void set_speech_recognizer_backend(const SpeechRecognizerBackend* backend) {
    g_backend.store(backend, std::memory_order_release);
}

SpeechModelPaths speech_model_paths() {
    std::lock_guard lock(g_paths_mutex);
    return g_paths;
}

void set_speech_model_paths(SpeechModelPaths paths) {
    std::lock_guard lock(g_paths_mutex);
    g_paths = std::move(paths);
}

std::optional<fs::path> speech_model_dir(std::string_view locale) {
    if (!is_plain_locale(locale)) return std::nullopt;
    auto paths = speech_model_paths();
    fs::path dir;
    if (locale == "en-US") {
        dir = paths.en_us_model_dir;
    } else {
        auto base = paths.user_models_dir ? paths.user_models_dir : default_user_models_dir();
        if (!base) return std::nullopt;
        dir = *base / std::string(locale);
    }
    std::error_code ec;
    // With the error code passed in, a missing or unreadable folder gives no result instead of an
    // exception.
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

std::optional<PocketsphinxModelFiles> find_pocketsphinx_model(const fs::path& dir) {
    // A model folder holds a handful of entries; a huge one is not a model.
    constexpr std::size_t kMaxEntries = 256;
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Tested before adding, so 256 entries are accepted and the 257th rejects the folder.
        if (entries.size() == kMaxEntries) return std::nullopt;
        entries.push_back(*it);
    }
    // A listing that broke off part way is refused, since the choice below could miss a file.
    if (ec) return std::nullopt;
    // Directory order is unspecified; sorting by name makes "the first" the same file on every
    // run.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });

    std::optional<fs::path> acoustic, lm_bin, lm_text, dict;
    for (const auto& e : entries) {
        const std::string name = e.path().filename().string();
        std::error_code fec;
        if (e.is_directory(fec)) {
            if (!acoustic && fs::is_regular_file(e.path() / "mdef", fec)) acoustic = e.path();
            continue;
        }
        if (!e.is_regular_file(fec)) continue;
        // "en-us-phone.lm.bin" also ends in ".lm.bin", so phone models must be dropped before the
        // suffix tests below.
        if (ends_with(name, "-phone.lm.bin") || ends_with(name, "-phone.lm")) continue;
        if (!lm_bin && ends_with(name, ".lm.bin")) lm_bin = e.path();
        else if (!lm_text && ends_with(name, ".lm")) lm_text = e.path();
        else if (!dict && (ends_with(name, ".dict") || ends_with(name, ".dic"))) dict = e.path();
    }
    // The binary model wins whatever the names: "a.lm" beside "b.lm.bin" gives "b.lm.bin".
    auto lm = lm_bin ? lm_bin : lm_text;
    if (!acoustic || !lm || !dict) return std::nullopt;
    return PocketsphinxModelFiles{*acoustic, *lm, *dict};
}

}  // namespace vantrel::platform
