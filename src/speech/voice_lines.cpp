/*
 * Produces the spoken completion line for the clock, and speech for longer texts under the
 * device's voice settings. A stock line with a built-in voice comes straight from the embedded
 * clips; other lines are synthesised, trimmed of silence and fitted to a byte budget as ADPCM.
 * Free text is routed by the device's sound mode and engine, either to the cloud route or to the
 * local synthesiser. The languages and stock lines come from one fixed table, and no state changes
 * between calls.
 */
#include "speech/voice_lines.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "media/clock_clip.hpp"
#include "media/ima_adpcm.hpp"
#include "media/wav.hpp"
#include "settings/data_dir.hpp"
#include "settings/device_language.hpp"
#include "settings/language.hpp"
#include "util/text.hpp"
#include "settings/paths.hpp"
#include "speech/tts_helper.hpp"
#include "speech/voice_clip_data.hpp"
#include "speech/voice_system.hpp"
#include "util/text.hpp"

namespace vantrel::speech {
namespace {

// Ties a clock language code to its stock sentence and the system voice that speaks it.
struct LanguageLine {
    std::string_view language;
    CompletionLine line;
};
// English must stay first, since the lookup falls back on the first entry. The sentences are also
// what a text is compared with to see whether it is a stock line.
constexpr std::array<LanguageLine, 8> kLines{{
    {"en", {"Samantha", "The build settles cleanly; your craft is ready for the next spark."}},
    {"de", {"Anna", "Alles ist sauber vollendet und bereit für deinen nächsten Funken."}},
    {"fr", {"Thomas", "L'ouvrage s'achève avec élégance ; votre prochaine étincelle peut naître."}},
    {"es", {"Paulina", "El trabajo ha quedado listo en calma; tu siguiente idea te espera."}},
    {"ja", {"Kyoko", "ビルドが静かに整いました。次のひらめきをどうぞ。"}},
    {"ko", {"Yuna", "빌드가 고요히 마무리되었습니다. 다음 영감을 기다릴게요."}},
    {"zh-CN", {"Tingting", "代码尘埃落定，静候你的下一束灵感。"}},
    {"zh-TW", {"Meijia", "程式塵埃落定，靜候你的下一束靈感。"}},
}};

// Samples below this magnitude count as silence.
constexpr int kQuietBelow = 91;
constexpr std::size_t kSpeechMargin = 960;      // 60 ms kept around the speech
constexpr std::size_t kAllQuietKeep = 1600;     // 100 ms kept of a silent clip
constexpr std::size_t kBudgetFadeSamples = 320; // 20 ms fade where a clip is cut
constexpr std::int64_t kSayRate = 195;
// About 1.2 times the normal rate, tried only when the first take is over the budget.
constexpr std::int64_t kSayFasterRate = 235;
// A limit in bytes, not characters: Chinese text at three bytes each fits about 85 characters.
constexpr std::size_t kMaxLineBytes = 256;

// At 16 kHz a millisecond is 16 samples, so 24000 samples give 1500; a started millisecond is
// dropped.
std::uint64_t duration_ms(std::size_t samples) { return samples / 16; }

// Fits the line in up to three steps: a take at normal speed, a faster one if that is too large,
// and a cut of whatever is in hand if it is still too large. Failure of the first take or its
// conversion is an error; failure of the faster one is not.
Result<CompletionVoiceClip> render_completion_voice_with_say(std::string_view language, std::string_view text,
                                                             std::string_view voice, std::size_t budget) {
    VANTREL_TRY(auto first, synthesize_with_say(text, voice, kSayRate, language));
    // Silence goes before the size is measured, so quiet ends do not use up the budget.
    media::Pcm16 samples = trim_pcm16_silence(first.samples, std::nullopt);
    auto wav = media::write_wav_pcm16(media::kClockSampleRate, samples);
    VANTREL_TRY(auto clip, media::wav_to_clock_adpcm(wav));
    std::string voice_used = std::move(first.voice_used);

    if (clip.size() > budget) {
        // Faster speech before any cut; a failure here keeps the first take.
        if (auto faster = synthesize_with_say(text, voice, kSayFasterRate, language)) {
            // The budget is passed here, so a faster take that is still too long is already cut
            // and faded.
            media::Pcm16 fitted = trim_pcm16_silence(faster->samples, budget);
            auto faster_wav = media::write_wav_pcm16(media::kClockSampleRate, fitted);
            // Nothing is replaced until the conversion has worked. The four values then move
            // together, so samples, WAV, clip and voice name always belong to one take.
            if (auto faster_clip = media::wav_to_clock_adpcm(faster_wav)) {
                samples = std::move(fitted);
                wav = std::move(faster_wav);
                clip = std::move(*faster_clip);
                voice_used = std::move(faster->voice_used);
            }
        }
    }
    // Reached with the normal take when the faster one failed. Its silence is already trimmed, so
    // this pass in effect only applies the budget.
    if (clip.size() > budget) {
        samples = trim_pcm16_silence(samples, budget);
        wav = media::write_wav_pcm16(media::kClockSampleRate, samples);
        VANTREL_TRY(auto cut, media::wav_to_clock_adpcm(wav));
        clip = std::move(cut);
    }
    CompletionVoiceClip out;
    out.language = std::string(language);
    out.voice = std::move(voice_used);
    out.text = std::string(text);
    // Counted from the samples finally kept, so it agrees with the WAV after a cut.
    out.duration_ms = duration_ms(samples.size());
    out.wav = std::move(wav);
    out.adpcm = std::move(clip);
    return out;
}

}  // namespace

CompletionLine completion_line_for_language(std::string_view language) {
    const std::string_view lang = settings::normalize_clock_language(language);
    for (const auto& l : kLines)
        if (l.language == lang) return l.line;
    return kLines[0].line;
}

// Compares with the stock lines of all languages, not just the current one. A stored English line
// therefore still counts as stock after the clock is switched to German. A blank text counts too,
// meaning nothing of the user's own was entered.
bool is_completion_phrase(std::string_view text) {
    const std::string_view t = util::trim_unicode(text);
    if (t.empty()) return true;
    return std::any_of(kLines.begin(), kLines.end(), [&](const LanguageLine& l) { return l.line.line == t; });
}

std::span<const std::uint8_t> builtin_voice_clip(std::string_view language, std::string_view voice_id) {
    const std::string_view lang = settings::normalize_clock_language(language);
    const std::string id = settings::normalize_builtin_voice_id(voice_id);
    // Both indexes start at 0 and stay there without a match, so the result is always within the
    // table. "fr" is 2 and "builtin:clear_male" is 3, which selects entry 2 * 4 + 3 = 11.
    std::size_t li = 0, vi = 0;
    for (std::size_t i = 0; i < kClipLanguages.size(); ++i)
        if (kClipLanguages[i] == lang) li = i;
    for (std::size_t i = 0; i < kClipVoices.size(); ++i)
        if (kClipVoices[i] == id) vi = i;
    return embedded_voice_clip(li, vi);
}

// Keeps the span from the first to the last loud sample plus a margin on both sides. Quiet
// passages inside the speech stay. An optional budget then limits the length, measured in bytes of
// the encoded clip.
media::Pcm16 trim_pcm16_silence(std::span<const std::int16_t> samples, std::optional<std::size_t> budget_bytes) {
    if (samples.empty()) return {};
    // The magnitude is taken as int because that of -32768 does not fit 16 bits.
    auto loud = [](std::int16_t s) { return std::min(std::abs(static_cast<int>(s)), 32767) >= kQuietBelow; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    media::Pcm16 kept;
    if (first == samples.end()) {
        kept.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), kAllQuietKeep)));
    } else {
        const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
        const std::size_t lo = static_cast<std::size_t>(first - samples.begin());
        // The reverse search gives the number of quiet samples at the end. With 10000 samples and
        // the last loud one at 7999 that is 2000, and 10000 - 1 - 2000 leads back to 7999.
        const std::size_t hi = samples.size() - 1 - static_cast<std::size_t>(last - samples.rbegin());
        // The comparison keeps the unsigned subtraction from wrapping when speech starts early.
        // Speech from 2000 to 7999 keeps samples 1040 up to, but not including, 8960.
        const std::size_t from = lo > kSpeechMargin ? lo - kSpeechMargin : 0;
        const std::size_t to = std::min(samples.size(), hi + 1 + kSpeechMargin);
        kept.assign(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to));
    }
    if (budget_bytes) {
        // Four bytes are set aside and each further byte holds two samples, so a budget of 1004
        // allows 2000 samples. A budget of four or less allows none.
        const std::size_t limit = *budget_bytes > 4 ? 2 * (*budget_bytes - 4) : 0;
        if (kept.size() > limit) {
            kept.resize(limit);
            // A clip shorter than the fade is faded over its whole length.
            const std::size_t m = std::min(limit, kBudgetFadeSamples);
            for (std::size_t h = 1; h <= m; ++h) {
                // With a limit of 2000 the fade covers samples 1680 to 1999. The gain falls evenly
                // from just under 1 to exactly 0 on the last one, so the cut does not end in a
                // click.
                std::int16_t& s = kept[limit - m + h - 1];
                const double gain = 1.0 - static_cast<double>(h) / static_cast<double>(m);
                s = media::round_to_pcm16(static_cast<double>(s) * gain);
            }
            // The limit is twice a whole number and therefore even, so the padding below is not
            // needed.
            return kept;
        }
    }
    // Two samples share a byte in the encoded clip, so an odd count gets one silent sample.
    if (kept.size() % 2 == 1) kept.push_back(0);
    return kept;
}

// Chooses between an embedded clip and synthesis. A built-in voice with a stock or blank line
// needs no synthesiser; a built-in voice with other text is synthesised with the system voice it
// resolves to; any other voice is used by its own name.
Result<CompletionVoiceClip> render_completion_voice_blocking(std::string_view language, std::string_view text,
                                                             std::string_view voice, std::size_t budget_bytes) {
    const std::string lang(settings::normalize_clock_language(language));
    std::string line = util::trim_to_max_bytes(text, kMaxLineBytes);
    if (settings::is_builtin_voice_id(voice)) {
        const std::string id = settings::normalize_builtin_voice_id(voice);
        if (is_completion_phrase(line)) {
            const auto clip = builtin_voice_clip(lang, id);
            // Decoding serves only the WAV and the duration; the ADPCM bytes are handed out
            // unchanged.
            VANTREL_TRY(auto samples, media::decode_ima_adpcm(clip));
            CompletionVoiceClip out;
            out.language = lang;
            out.voice = id;
            // The text reported is the clock language's line, which the clip speaks, even if the
            // stock line passed in was in another language.
            out.text = std::string(completion_line_for_language(lang).line);
            out.wav = media::write_wav_pcm16(media::kClockSampleRate, samples);
            out.adpcm.assign(clip.begin(), clip.end());
            out.duration_ms = duration_ms(samples.size());
            return out;
        }
        return render_completion_voice_with_say(lang, line, resolve_builtin_voice(id, lang), budget_bytes);
    }
    // Only this path can meet a blank line, as the built-in branch treats one as stock.
    if (line.empty()) line = completion_line_for_language(lang).line;
    return render_completion_voice_with_say(lang, line, util::trim_unicode(voice), budget_bytes);
}

// Speaks a text as the device is set up. The device's choices are written over a copy of the
// desktop settings, so the caller's settings stay as they were. The cloud route then passes that
// copy on, while the local route picks a system voice itself.
Result<SynthesizedSpeech> synthesize_completion_voice(std::string_view text, const settings::DesktopSettings& settings,
                                                      const settings::DeviceConfigV1& device,
                                                      std::optional<std::string_view> language) {
    const std::string_view spoken = util::trim_unicode(text);
    if (spoken.empty()) return make_error("TTS text is empty");
    settings::DesktopSettings copy = settings;
    const auto& audio = device.audio;
    // A record not normalised yet: blank modes count as human and system.
    const settings::SoundMode sound = audio.sound_mode.value_or(settings::SoundMode::human);
    const settings::VoiceEngine engine = audio.voice_engine.value_or(settings::VoiceEngine::system);
    // A cloned voice goes to the cloud whatever the engine says; a human one does so only with the
    // cloud engine. With both fields blank the speech is local.
    const bool cloud = (sound == settings::SoundMode::human && engine == settings::VoiceEngine::cloud) ||
                       sound == settings::SoundMode::cloned;
    const std::string_view system_voice = util::trim_unicode(audio.system_voice_name);
    if (cloud) {
        copy.tts_mode = settings::TtsMode::vantrel_cloud;
        copy.cloud_tts_voice = util::trim_unicode(audio.tts_voice_id);
        copy.cloud_tts_provider = util::trim_unicode(audio.tts_provider_id);
    } else {
        copy.tts_mode = settings::TtsMode::macos;
        copy.tts_voice = system_voice.empty() ? std::string_view("auto") : system_voice;
    }
    const std::string_view voice_lang = util::trim_unicode(audio.voice_lang);
    // A language passed in comes first, then the device's own voice language. If that is blank or
    // "follow_ui", the desktop language already in the copy stands.
    if (language && !util::trim_unicode(*language).empty())
        copy.language = settings::normalize_clock_language(*language);
    else if (!voice_lang.empty() && !util::equals_ignore_ascii_case(voice_lang, "follow_ui"))
        copy.language = settings::effective_device_language(device);

    if (cloud) return synthesize_speech_wav(spoken, copy);

    // The voice must suit the text rather than the interface, so the text is examined first and
    // the language chosen above only serves as the hint.
    const std::string code = detect_tts_language(spoken, copy.language);
    std::string voice;
    // A named voice wins. Otherwise Chinese text gets a Chinese voice even on a German clock, and
    // other text gets the clock language's voice, here "Anna".
    if (!system_voice.empty() && !util::equals_ignore_ascii_case(system_voice, "auto")) {
        voice = settings::is_builtin_voice_id(system_voice) ? resolve_builtin_voice(system_voice, code)
                                                            : std::string(system_voice);
    } else if (code == "zh-TW") {
        voice = "Meijia";
    } else if (code == "zh-CN") {
        voice = "Tingting";
    } else {
        voice = completion_line_for_language(copy.language).voice;
    }
    // The synthesiser's own voice for the retry: the clock language where the
    // text alone says only "not Chinese".
    const std::string retry_language = code == "en-US" ? copy.language : code;
    VANTREL_TRY(auto said, synthesize_with_say(spoken, voice, static_cast<std::int64_t>(copy.tts_rate), retry_language));
    SynthesizedSpeech out;
    // These samples are written as they come, with no silence trimmed and no budget applied.
    out.wav = media::write_wav_pcm16(media::kClockSampleRate, said.samples);
    out.engine = "macos:" + said.voice_used;
    return out;
}

std::filesystem::path poetic_voice_wav_path() { return settings::app_data_dir() / "poetic_voice_latest.wav"; }

}  // namespace vantrel::speech
