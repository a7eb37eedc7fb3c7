#pragma once
// The system voices (the platform synthesiser's `say -v ?` listing), the
// mapping of the clock's four built-in voice ids to a system voice, and the
// application's own rendering of a text through the synthesiser.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/pcm.hpp"
#include "util/result.hpp"

namespace vantrel::speech {

struct SystemVoiceEntry {
    std::string name;    // as listed; may hold blanks and a parenthesised variant
    std::string locale;  // as listed: "en_US"
    std::string sample;  // the text after "#"
    bool operator==(const SystemVoiceEntry&) const = default;
};

// Most entries read from one listing.
inline constexpr std::size_t kMaxSystemVoices = 4096;

// Reads a listing, one "<name> <locale>  # <sample>" per line: the part before
// the first "#" is split at its last blank; lines without "#", without a
// blank there, with an empty name or locale, or with a locale holding neither
// "_" nor "-" are skipped, and so is a name already listed.
std::vector<SystemVoiceEntry> parse_system_voice_listing(std::string_view listing);

// The listing read once per process (empty when the synthesiser cannot list
// its voices); every caller gets a copy.
std::vector<SystemVoiceEntry> installed_macos_voices();

// The system voice for a built-in voice id (normalised; any other id counts
// as the warm voice) in a clock language: the voice family of the id in the
// language's locales in order, else the language's default voice, which is
// returned even when it is not installed.
std::string resolve_builtin_voice(std::string_view voice_id, std::string_view language,
                                  const std::vector<SystemVoiceEntry>& installed);
std::string resolve_builtin_voice(std::string_view voice_id, std::string_view language);

struct SaySpeech {
    media::Pcm16 samples;    // 16 kHz mono
    std::string voice_used;  // the voice asked for, or "system-default"
};

// Renders `text` with `voice` at `rate` words per minute (clamped to
// 100..300). When the voice cannot speak, speaks once more with the default
// voice of `language` ("en-US", "zh-CN", a clock language, ...) and reports
// "system-default". Blocking; every temporary file is removed.
// Errors: "Failed invoking /usr/bin/say: {}", "/usr/bin/say failed: {}",
// "Failed reading converted WAV: {}" and the WAV reader's texts.
Result<SaySpeech> synthesize_with_say(std::string_view text, std::string_view voice, std::int64_t rate,
                                      std::string_view language = "");

}  // namespace vantrel::speech
