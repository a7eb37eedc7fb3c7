#pragma once
// The system voice synthesiser: espeak-ng standing in for macOS `say`. The
// macOS voice names the application uses (Samantha, Tingting, Meijia, ...)
// stay its voice ids; one table maps each to an espeak-ng voice, and the voice
// listing is rendered in `say -v ?`'s line format so the callers' parsers work
// unchanged.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform {

// Tool path and time limits, a setting of the platform layer so tests can
// point them at fakes. A name without "/" is looked up in PATH.
struct SpeechSynthTools {
    std::string espeak = "espeak-ng";
    std::chrono::milliseconds list_timeout{15000};
    std::chrono::milliseconds speak_timeout{120000};
};
SpeechSynthTools speech_synth_tools();
void set_speech_synth_tools(SpeechSynthTools tools);

// One run of a tool: its exit status (-1 when it could not be started, or
// was stopped at its time limit; 128 + signal when killed), and its outputs as
// UTF-8 (an output that is not valid UTF-8 reads as empty). When it could not
// be started, `err` is the system's text.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

// `say -v ?`: the installed voices, one line each, "<id>  <ll_RR>  # <name>".
// The mapped macOS voices whose espeak-ng voice is installed come first, then
// every espeak-ng voice under its own id. On failure, espeak-ng's status and
// error text.
ToolRun say_voice_list();

// `say -o`: speaks `text` into the WAV file `out` (espeak-ng's own rate and
// format) at `rate` words per minute with `voice` (a mapped macOS name or an
// espeak-ng voice id). Without a voice, the default espeak-ng voice of
// `language` ("en-US", "zh-CN", "zh-TW", ...) speaks. The text is cut to
// kMaxSayTextBytes at a character boundary and always passed after "--", so
// it is never read as an option. A voice name espeak-ng could not use (not an
// id of letters, digits, "-", "_" and "+") fails like an unknown voice.
ToolRun say_to_wav(std::string_view text, const std::optional<std::string>& voice, std::int64_t rate,
                   const std::filesystem::path& out, std::string_view language);
inline constexpr std::size_t kMaxSayTextBytes = 8 * 1024;

// --- Pieces, exposed for tests.

struct EspeakVoice {
    std::string language;  // the id `-v` takes: "en-us", "cmn"
    std::string name;      // "English_(America)"
};
// Reads `espeak-ng --voices`: header skipped, one voice per well-formed line,
// the first line of each language kept. At most 4096 voices.
std::vector<EspeakVoice> parse_espeak_voices(std::string_view listing);

// The locale `say` would print for an espeak-ng language, always with a
// region: "en-us" -> "en_US", "de" -> "de_DE", "ja" -> "ja_JP",
// "cmn" -> "zh_CN", "es-419" -> "es_419".
std::string say_locale_for_espeak_language(std::string_view language);

struct SayVoiceMapping {
    std::string_view say_name;
    std::string_view espeak_voice;
    std::string_view locale;
};
std::span<const SayVoiceMapping> say_voice_table();

std::string render_say_voice_listing(const std::vector<EspeakVoice>& installed);

// The espeak-ng voice `say_to_wav` runs for a voice name (mapped names
// ignoring case, else the name as an espeak-ng id); nothing when unusable.
std::optional<std::string> espeak_voice_for(std::string_view voice);
// The espeak-ng voice of a language when no voice is chosen: "en-us", "cmn",
// "ja", ...; "en-us" for any language it does not know.
std::string default_espeak_voice(std::string_view language);

// The text as say_to_wav passes it: cut to kMaxSayTextBytes at a character
// boundary.
std::string capped_say_text(std::string_view text);

}  // namespace vantrel::platform
