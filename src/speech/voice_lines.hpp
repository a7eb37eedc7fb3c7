#pragma once
// The clock's spoken lines: the completion line of each clock language with
// its system voice, the 32 built-in clips of those lines (eight languages,
// four built-in voices), and the two syntheses that follow the clock's audio
// configuration.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/pcm.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "speech/synthesis.hpp"
#include "util/result.hpp"

namespace vantrel::speech {

struct CompletionLine {
    std::string_view voice;  // the system voice paired with the line
    std::string_view line;
};

// By `normalize_clock_language` of the language (any other value counts as en).
CompletionLine completion_line_for_language(std::string_view language);

// True when the text is blank, or, trimmed, is exactly one of the eight
// completion lines.
bool is_completion_phrase(std::string_view text);

// The built-in clip (clock IMA-ADPCM at 16 kHz, header all zero) of the
// normalised clock language and built-in voice id. Read-only data of the
// program.
std::span<const std::uint8_t> builtin_voice_clip(std::string_view language, std::string_view voice_id);

// The budgets callers pass: the clock's custom-voice slot, and local-talk
// replies.
inline constexpr std::size_t kCustomVoiceBudgetBytes = 32768;
inline constexpr std::size_t kLocalTalkBudgetBytes = 262144;

struct CompletionVoiceClip {
    std::string language;
    std::string voice;
    std::string text;
    std::vector<std::uint8_t> wav;
    std::vector<std::uint8_t> adpcm;
    std::uint64_t duration_ms = 0;
};

// Blocking. A built-in voice with a completion text (or none) gives the
// built-in clip unchanged; any other text or voice is spoken by the system
// synthesiser and fitted to `budget_bytes`: silence trimmed, then spoken
// faster, then cut with a fade. Errors: the codecs' and synthesiser's texts.
Result<CompletionVoiceClip> render_completion_voice_blocking(std::string_view language, std::string_view text,
                                                             std::string_view voice, std::size_t budget_bytes);

// Blocking. A WAV of a clock line in the voice the clock's audio
// configuration chooses: a cloud voice through synthesize_speech_wav, a
// built-in or system voice through the application's own synthesiser.
// `language` replaces the clock's language when given and not blank.
Result<SynthesizedSpeech> synthesize_completion_voice(std::string_view text, const settings::DesktopSettings& settings,
                                                      const settings::DeviceConfigV1& device,
                                                      std::optional<std::string_view> language);

// Keeps the speech with 960 samples (60 ms) around it; all quiet keeps the
// first 1600 samples. With a budget of b bytes at most 2(b-4) samples are
// kept, the last 320 faded to 0; otherwise an odd count gains a zero sample.
media::Pcm16 trim_pcm16_silence(std::span<const std::int16_t> samples, std::optional<std::size_t> budget_bytes);

// "poetic_voice_latest.wav" in the data directory.
std::filesystem::path poetic_voice_wav_path();

}  // namespace vantrel::speech
