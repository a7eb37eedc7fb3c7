/*
 * Runs the helper program for local speech and decides which language a text is spoken in. A
 * synthesis first turns the settings into a voice, rate and language, then finds the program, runs
 * it against a temporary WAV, and reads its printed answer before the WAV itself. Language
 * detection works on the characters of the text and falls back on hints only for Han text that
 * leans neither way. Nothing is kept between calls.
 */
#include "speech/tts_helper.hpp"

#include "speech/helper_response.hpp"

#include <algorithm>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "settings/device_config.hpp"
#include "settings/language.hpp"
#include "speech/voice_system.hpp"
#include "speech_common/tts_language.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::speech {
namespace {

// The WAV pelk-speech writes: 16 kHz speech of the capped text, far below.
constexpr std::size_t kMaxHelperWavBytes = 64u << 20;

// The error code overload keeps a file system failure from throwing; such a path simply counts as
// absent.
bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    const auto st = std::filesystem::status(p, ec);
    return !ec && std::filesystem::exists(st);
}

// Walks the set one character at a time. A byte that does not decode ends the search as not found,
// since there is no length to step by.
bool contains_cp(std::string_view set, char32_t cp) {
    for (std::size_t i = 0; i < set.size();) {
        char32_t c;
        std::size_t n = util::decode_utf8_at(set, i, c);
        if (n == 0) return false;
        if (c == cp) return true;
        i += n;
    }
    return false;
}

}  // namespace

std::optional<std::filesystem::path> find_speech_helper() {
    if (auto exe = platform::current_executable()) {
        const auto dir = exe->parent_path();
        for (const auto& candidate : {dir / "pelk-speech", dir.parent_path() / "lib" / "vantrel" / "pelk-speech"})
            if (path_exists(candidate)) return candidate;
    }
    if (auto env = platform::env_var(kSpeechHelperEnv); env && !env->empty()) {
        // A relative path is refused because its meaning would change with the working directory.
        std::filesystem::path p(*env);
        if (p.is_absolute() && path_exists(p)) return p;
    }
    return std::nullopt;
}

// One pass notes which scripts occur and tallies the one-sided characters. With Han text, three
// Traditional-only against one Simplified-only gives "zh-TW" whatever the hints say; at two
// against two, or none at all, the hints decide.
std::string detect_tts_language(std::string_view text, std::string_view hint, std::string_view system_language) {
    if (text.empty()) return "en-US";
    std::size_t trad = 0, simp = 0;
    bool han = false, kana_hangul = false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = util::decode_utf8_at(text, i, cp);
        // An undecodable byte is skipped alone, so the loop advances and the rest of the text
        // still counts.
        if (n == 0) {
            ++i;
            continue;
        }
        i += n;
        // Hangul Jamo, Hiragana with Katakana, and Hangul syllables on this side; the main Han
        // block and Extension A on the other.
        if ((cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xAC00 && cp <= 0xD7AF))
            kana_hangul = true;
        else if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF))
            han = true;
        // ASCII skips the two marker scans, which run over a whole marker set for each character.
        if (cp < 0x80) continue;
        trad += contains_cp(speech_common::TRADITIONAL_ONLY_MARKERS, cp);
        simp += contains_cp(speech_common::SIMPLIFIED_ONLY_MARKERS, cp);
    }
    // One kana is enough to rule out Chinese, however many Han characters stand around it.
    if (!han || kana_hangul) return "en-US";
    if (trad > simp) return "zh-TW";
    if (simp > trad) return "zh-CN";
    const std::string_view h = settings::normalize_ui_language(hint);
    if (h == "zh-TW" || h == "zh-CN") return std::string(h);
    return settings::normalize_ui_language(system_language) == "zh-TW" ? "zh-TW" : "zh-CN";
}

std::string detect_tts_language(std::string_view text, std::string_view hint) {
    return detect_tts_language(text, hint, settings::detect_system_language());
}

// The prefixes are compared with case. The "en" result is no Chinese hint, so a tie in the
// detection then passes on to the system language.
std::string ui_tts_language(std::string_view voice_id, std::string_view fallback) {
    const std::string_view v = util::trim_unicode(voice_id);
    for (std::string_view p : {"zh-TW", "zh-HK", "zh-Hant"})
        if (v.starts_with(p)) return "zh-TW";
    for (std::string_view p : {"zh-CN", "zh-SG", "zh-Hans"})
        if (v.starts_with(p)) return "zh-CN";
    if (v.starts_with("en-")) return "en";
    return std::string(fallback);
}

SpeechHelperRequest speech_helper_request(std::string_view text, const settings::DesktopSettings& settings,
                                          bool fallback_mode) {
    SpeechHelperRequest r;
    // A rate of 50 is sent as "90" and one of 400 as "320".
    r.rate = std::to_string(std::clamp<std::uint32_t>(settings.tts_rate, 90, 320));
    const std::string hint =
        fallback_mode ? ui_tts_language(settings.cloud_tts_voice, settings.language) : settings.language;
    // The language must be settled before the voice, because a built-in voice id is resolved for
    // that language.
    r.language = detect_tts_language(text, hint);
    if (fallback_mode) {
        r.voice = "auto";
    } else {
        const std::string_view chosen = util::trim_unicode(settings.tts_voice);
        if (chosen.empty())
            r.voice = "auto";
        else if (settings::is_builtin_voice_id(chosen))
            r.voice = resolve_builtin_voice(chosen, r.language);
        else
            r.voice = chosen;
    }
    return r;
}

Result<SynthesizedSpeech> synthesize_with_speech_helper(std::string_view text, const settings::DesktopSettings& settings,
                                                        std::string_view engine_prefix, bool fallback_mode) {
    const SpeechHelperRequest req = speech_helper_request(text, settings, fallback_mode);
    auto program = find_speech_helper();
    if (!program) return make_error("Bundled pelk-speech helper not found");

    // Created here, exclusively; the helper replaces it whole, and it is
    // removed on every way out.
    auto out = util::TempFile::create("pelk_tts_", ".wav");
    if (!out) return make_error("Failed running pelk-speech synthesize: " + out.error().text());

    platform::ProcessSpec spec;
    // The arguments are positional, so this order must match what the helper expects.
    spec.argv = {program->string(), "synthesize", std::string(text), out->path().string(), req.voice, req.rate,
                 req.language};
    spec.timeout = std::chrono::milliseconds(kSpeechHelperTimeoutMs);
    spec.max_output = 1u << 20;
    auto run = platform::run_process(spec);
    if (!run) return make_error("Failed running pelk-speech synthesize: " + run.error().text());

    // Invalid bytes are replaced first, so the output can be parsed and quoted in an error as
    // UTF-8.
    const std::string output(util::trim_unicode(util::utf8_lossy(run->out)));
    auto answer = read_helper_response(output);
    if (!answer) return make_error("pelk-speech synthesize unexpected output: " + output);
    // A readable refusal is reported in the helper's own words; with neither field present the
    // text is "tts_failed: ".
    if (!answer->ok)
        return make_error(answer->error.value_or("tts_failed") + ": " + answer->detail.value_or(""));

    // The bytes are copied into memory while the temporary file still exists, since it goes when
    // this function returns.
    auto bytes = util::read_file_bounded(out->path(), kMaxHelperWavBytes);
    if (!bytes) return make_error("Failed reading synthesized WAV: " + bytes.error().text());
    SynthesizedSpeech speech;
    speech.wav.assign(bytes->begin(), bytes->end());
    // The voice the helper reports wins over the one asked for. With the prefix "local", no
    // reported voice and a request for "auto", this reads "local:auto".
    speech.engine = std::string(engine_prefix) + ":" + answer->voice.value_or(req.voice);
    speech.local_fallback = fallback_mode;
    return speech;
}

}  // namespace vantrel::speech
