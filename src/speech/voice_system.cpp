/*
 * Turns text into 16 kHz samples with the macOS `say` tool and maps the built-in voice ids to
 * voices installed on this machine. The tool's voice listing is parsed once and kept;
 * resolve_builtin_voice searches it by voice family and language and falls back to a fixed name
 * per language. synthesize_with_say runs the tool into a temporary WAV, retries without a named
 * voice, and reads the file back before the temporary goes out of scope.
 */
#include "speech/voice_system.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "media/resample.hpp"
#include "media/wav.hpp"
#include "platform/speech_synthesizer.hpp"
#include "settings/device_config.hpp"
#include "settings/language.hpp"
#include "speech_common/tts_language.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::speech {
namespace {

struct Family {
    std::string_view id;
    std::string_view family;
};
// The first entry doubles as the fallback family in resolve_builtin_voice for an id that matches
// none.
constexpr std::array<Family, 4> kFamilies{{
    {"builtin:warm_female", "Flo"},
    {"builtin:bright_female", "Sandy"},
    {"builtin:deep_male", "Eddy"},
    {"builtin:clear_male", "Reed"},
}};

// Prefixes stand in order of preference, in lower case with hyphens, because they are compared
// with locales brought to that form.
struct LanguageVoices {
    std::string_view language;
    std::array<std::string_view, 3> prefixes;  // empty entries end the list
    std::string_view default_voice;
};
// English must stay first, as language_voices returns entry 0 for an unknown language. Neither
// Chinese entry has a bare "zh", which would let one variant pick the other's voices.
constexpr std::array<LanguageVoices, 8> kLanguages{{
    {"en", {"en-us", "en-gb", "en"}, "Samantha"},
    {"de", {"de-de", "de", ""}, "Anna"},
    {"fr", {"fr-fr", "fr-ca", "fr"}, "Thomas"},
    {"es", {"es-mx", "es-es", "es"}, "Paulina"},
    {"ko", {"ko-kr", "ko", ""}, "Yuna"},
    {"ja", {"ja-jp", "ja", ""}, "Kyoko"},
    {"zh-TW", {"zh-tw", "zh-hk", "zh-mo"}, "Meijia"},
    {"zh-CN", {"zh-cn", "zh-sg", ""}, "Tingting"},
}};

const LanguageVoices& language_voices(std::string_view clock_language) {
    for (const auto& l : kLanguages)
        if (l.language == clock_language) return l;
    return kLanguages[0];
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_right_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Samples of a WAV file the synthesiser wrote, at 16 kHz. Larger than any
// speech of a few minutes; the synthesiser's text is capped anyway.
constexpr std::size_t kMaxSpokenWavBytes = 64u << 20;

Result<media::Pcm16> read_spoken_wav(const std::filesystem::path& path) {
    auto bytes = util::read_file_bounded(path, kMaxSpokenWavBytes);
    if (!bytes) return make_error("Failed reading converted WAV: " + bytes.error().text());
    std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    VANTREL_TRY(auto wav, media::parse_wav(view));
    return media::resample_pcm16_to_16k(wav.sample_rate, wav.samples);
}

}  // namespace

// Splits each line at its first '#', then the part before it at its last blank, since names may
// contain blanks themselves. "Flo (English (US))  en_US  # Hello" gives the name "Flo (English
// (US))", locale "en_US" and sample "Hello". Lines that do not fit are skipped.
std::vector<SystemVoiceEntry> parse_system_voice_listing(std::string_view listing) {
    std::vector<SystemVoiceEntry> out;
    for (const std::string_view line : util::split_lines(listing)) {
        if (out.size() >= kMaxSystemVoices) break;
        const std::size_t hash = line.find('#');
        if (hash == std::string_view::npos) continue;
        // Without this trim the last blank would be the padding before '#', and the locale would
        // come out empty.
        const std::string_view head = trim_right_blanks(line.substr(0, hash));
        std::size_t split = head.size();
        while (split > 0 && !is_blank(head[split - 1])) --split;
        if (split == 0) continue;  // no blank: nothing to split
        const std::string_view name = util::trim_unicode(head.substr(0, split - 1));
        const std::string_view locale = util::trim_unicode(head.substr(split));
        if (name.empty() || locale.empty()) continue;
        // A last word without '_' or '-' is not taken for a locale, so the line is dropped.
        if (locale.find('_') == std::string_view::npos && locale.find('-') == std::string_view::npos) continue;
        if (std::any_of(out.begin(), out.end(), [&](const SystemVoiceEntry& e) { return e.name == name; })) continue;
        out.push_back({std::string(name), std::string(locale), std::string(util::trim_unicode(line.substr(hash + 1)))});
    }
    return out;
}

// The listing runs once per process, and simultaneous first callers wait for it. A failed run
// leaves the list empty for good, and voices installed later are not seen until a restart. Each
// caller gets a copy.
std::vector<SystemVoiceEntry> installed_macos_voices() {
    static std::once_flag once;
    static std::vector<SystemVoiceEntry> voices;
    std::call_once(once, [] {
        auto listed = platform::say_voice_list();
        if (listed.code == 0) voices = parse_system_voice_listing(listed.out);
    });
    return voices;
}

std::string resolve_builtin_voice(std::string_view voice_id, std::string_view language,
                                  const std::vector<SystemVoiceEntry>& installed) {
    const std::string_view lang = settings::normalize_clock_language(language);
    const std::string id = settings::normalize_builtin_voice_id(voice_id);
    std::string_view family = kFamilies[0].family;
    for (const auto& f : kFamilies)
        if (f.id == id) family = f.family;
    const std::string fam = util::ascii_lower(family);
    const auto& voices = language_voices(lang);
    // Prefixes form the outer loop, so preference beats listing order: for "en", a Flo in en_GB
    // listed before one in en_US still loses to "en-us".
    for (std::string_view prefix : voices.prefixes) {
        if (prefix.empty()) break;
        for (const auto& v : installed) {
            const std::string name = util::ascii_lower(v.name);
            // Requiring " (" after the family name accepts "Flo (English (US))" but not a longer
            // name that merely begins with "Flo".
            if (name != fam && !name.starts_with(fam + " (")) continue;
            std::string locale = util::ascii_lower(util::trim_unicode(v.locale));
            std::replace(locale.begin(), locale.end(), '_', '-');
            if (locale.starts_with(prefix)) return v.name;
        }
    }
    if (lang == "zh-CN" && family == "Flo") {
        for (const auto& v : installed)
            if (util::equals_ignore_ascii_case(v.name, "Flo (Chinese (China mainland))")) return v.name;
    }
    // This name is not checked against `installed`.
    return std::string(voices.default_voice);
}

std::string resolve_builtin_voice(std::string_view voice_id, std::string_view language) {
    return resolve_builtin_voice(voice_id, language, installed_macos_voices());
}

Result<SaySpeech> synthesize_with_say(std::string_view text, std::string_view voice, std::int64_t rate,
                                      std::string_view language) {
    // Rates outside the range are pulled to its ends: 50 becomes 100 and 400 becomes 300.
    const std::int64_t clamped = std::clamp<std::int64_t>(rate, 100, 300);
    std::string lang(language);
    if (lang.empty()) lang = speech_common::detect_tts_language(text, std::nullopt);

    auto spoken_file = util::TempFile::create("pelk_poetic_in_", ".wav");
    if (!spoken_file) return make_error("Failed invoking /usr/bin/say: " + spoken_file.error().text());
    const auto& path = spoken_file->path();
    // Exit code 0 alone is not enough; the file must also hold data. On error file_size returns
    // the largest value, which passes the > 0 test, so `ec` has to be checked after it.
    auto spoke = [&](const platform::ToolRun& run) {
        std::error_code ec;
        return run.code == 0 && std::filesystem::file_size(path, ec) > 0 && !ec;
    };

    std::string voice_used(voice);
    auto run = platform::say_to_wav(text, std::string(voice), clamped, path, lang);
    if (!spoke(run)) {
        // The voice may be missing: once more with the language's own voice.
        std::error_code ignored;
        // Empties the file so that output left by the first run cannot pass for the second run's
        // success.
        std::filesystem::resize_file(path, 0, ignored);
        run = platform::say_to_wav(text, std::nullopt, clamped, path, lang);
        voice_used = "system-default";
        if (run.code == -1) return make_error("Failed invoking /usr/bin/say: " + run.err);
        if (!spoke(run)) return make_error("/usr/bin/say failed: " + std::string(util::trim_unicode(run.err)));
    }
    VANTREL_TRY(auto samples, read_spoken_wav(path));
    return SaySpeech{std::move(samples), std::move(voice_used)};
}

}  // namespace vantrel::speech
