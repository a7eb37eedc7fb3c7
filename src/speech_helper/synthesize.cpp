/*
 * Speaks a text into a temporary WAV file and converts that into the requested output file; it
 * also lists the installed voices. run_synthesize settles rate, language and voice first, then
 * makes at most three attempts to speak: with the first choice, with another pick from the
 * installed voices, and with no voice named. Conversion runs only after an attempt has succeeded,
 * and the size of the converted file is checked before the result becomes ok.
 */
#include "speech_helper/synthesize.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>

#include "platform/speech_synthesizer.hpp"
#include "speech_common/audio_convert.hpp"
#include "speech_common/tts_language.hpp"
#include "speech_helper/say_voices.hpp"
#include "speech_helper/voice_list_cache.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::speech_helper {
namespace {

constexpr const char* kSystemDefault = "system-default";

// Spaces and tabs at both ends of a listing line; line breaks stay.
std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::int64_t parse_rate_argument(std::optional<std::string_view> entry) {
    if (!entry || entry->empty()) return kDefaultSpeechRate;
    std::string_view digits = *entry;
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no sign for an unsigned value.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // The empty test is needed for a lone "-", since all_of is true for an empty range. A second
    // sign, as in "+-5", fails the digit test.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return kDefaultSpeechRate;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || end != digits.data() + digits.size()) return kDefaultSpeechRate;
    // The negative side reaches one further than the positive one.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > kMax + (negative ? 1 : 0)) return kDefaultSpeechRate;
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // The magnitude 9223372036854775808 has no positive 64-bit counterpart that could be negated,
    // so the minimum is returned directly.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

SpeechJsonResult run_synthesize(const std::vector<std::string>& args) {
    SpeechJsonResult r;
    if (args.size() < 2) {
        r.error = "missing_arguments";
        r.hint = "Usage: synthesize <text> <out_wav_path> [voice] [rate] [locale_hint]";
        return r;
    }
    const std::string& text = args[0];
    const std::string& out_path = args[1];
    const std::string requested = args.size() > 2 ? args[2] : "auto";
    // Clamping follows parsing: "400" becomes 320, "-5" becomes 90, and "fast" becomes the default
    // 185.
    const std::int64_t rate = std::clamp(parse_rate_argument(args.size() > 3 ? std::optional<std::string_view>(args[3])
                                                                              : std::nullopt),
                                         kMinSpeechRate, kMaxSpeechRate);
    std::optional<std::string_view> hint;
    if (args.size() > 4) hint = args[4];

    const std::string language = speech_common::detect_tts_language(text, hint);
    // Listing the voices runs espeak-ng once more over all of its voices: it
    // is read only where a choice needs it, at most once, and from the cache
    // while espeak-ng and its data are as they were.
    std::optional<std::vector<SayVoiceEntry>> listed;
    auto installed = [&]() -> const std::vector<SayVoiceEntry>& {
        if (!listed) listed = remembered_say_voices();
        return *listed;
    };
    // A voice of the table speaks as itself; the listing would only confirm it.
    const std::optional<std::string> direct = table_say_voice(requested);
    std::optional<std::string> voice = direct ? direct : resolve_say_voice(requested, language, installed());

    std::error_code ec;
    const std::filesystem::path out(out_path);
    // A bare file name has no parent to create. ec is not read until file_size has set it anew.
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);

    // Removed when the run ends, whatever the outcome.
    auto temp = util::TempFile::create("pelk_tts_", ".wav");
    if (!temp) {
        r.voice = kSystemDefault;
        r.error = "say_failed";
        r.detail = temp.error().text();
        return r;
    }
    auto spoken = platform::say_to_wav(text, voice, rate, temp->path(), language);
    // Only a voice taken straight from the table gets this second choice; any other was already
    // resolved against the installed list. For "Samantha" with only Daniel installed, the
    // request's name leads to en-US, whose preferred names lead to Daniel.
    if (spoken.code != 0 && direct) {
        // Its voice is not installed: choose from what is, as for any name.
        auto chosen = resolve_say_voice(requested, language, installed());
        // The same voice again would only repeat the failed call. An empty choice does differ, and
        // then this attempt already speaks without a named voice.
        if (chosen != direct) {
            voice = std::move(chosen);
            spoken = platform::say_to_wav(text, voice, rate, temp->path(), language);
        }
    }
    bool retried = false;
    // Skipped when voice is empty, because the attempt without a name has then been made.
    if (spoken.code != 0 && voice) {
        spoken = platform::say_to_wav(text, std::nullopt, rate, temp->path(), language);
        retried = true;
    }
    if (spoken.code != 0) {
        r.voice = kSystemDefault;
        r.error = "say_failed";
        r.detail = spoken.err;
        return r;
    }
    // After the last retry voice still holds the name that failed, so retried decides what is
    // reported.
    r.voice = voice && !retried ? *voice : std::string(kSystemDefault);

    auto converted = speech_common::convert_wav_to_16k_mono(temp->path(), out);
    if (!converted) {
        r.error = "afconvert_failed";
        r.detail = converted.error().text();
        return r;
    }
    auto size = std::filesystem::file_size(out, ec);
    // ec is tested first because a failed file_size returns the largest value, which would pass
    // the size test. A plain PCM WAV header takes 44 bytes, so 45 is the smallest size with any
    // sound data.
    if (ec || size < 45) {
        r.error = "empty_wav_output";
        return r;
    }
    r.ok = true;
    r.locale = language;
    r.path = out_path;
    r.bytes = static_cast<std::int64_t>(size);
    return r;
}

SpeechJsonResult run_voices() {
    SpeechJsonResult r;
    // Lists afresh instead of using the remembered voices, so a failure can be reported with its
    // error text.
    auto listed = platform::say_voice_list();
    if (listed.code != 0) {
        r.error = "voices_list_failed";
        r.detail = listed.err;
        return r;
    }
    std::vector<std::string> lines;
    // Lines are kept as text, not parsed, so whatever follows a "#" stays in them.
    for (std::string_view line : util::split_lines(listed.out)) {
        line = trim_spaces(line);
        if (!line.empty()) lines.emplace_back(line);
    }
    r.ok = true;
    r.voices = std::move(lines);
    return r;
}

}  // namespace vantrel::speech_helper
