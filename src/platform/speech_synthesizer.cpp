/*
 * Offers a "say"-like voice list and speech-to-WAV call on top of the espeak program. Listing runs
 * espeak, parses its voice table and prints it again in the other format, with familiar voice
 * names first. Speaking goes the other way: a requested name, or else the language, is mapped to
 * an espeak voice, and the text is capped before it becomes an argument. Both paths find the
 * program through the mutex-guarded tool settings and report every outcome in a ToolRun.
 */
#include "platform/speech_synthesizer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <set>

#include "platform/process.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::platform {
namespace {

std::mutex g_tools_mutex;
SpeechSynthTools g_tools;

// Several names may share an espeak voice but differ in locale: Daniel and Karen both speak with
// "en-gb". The listing keeps this order.
constexpr std::array<SayVoiceMapping, 13> kSayVoices{{
    {"Samantha", "en-us", "en_US"},
    {"Alex", "en-us", "en_US"},
    {"Daniel", "en-gb", "en_GB"},
    {"Karen", "en-gb", "en_AU"},
    {"Victoria", "en-us", "en_US"},
    {"Tingting", "cmn", "zh_CN"},
    {"Meijia", "cmn", "zh_TW"},
    {"Sin-ji", "yue", "zh_HK"},
    {"Kyoko", "ja", "ja_JP"},
    {"Yuna", "ko", "ko_KR"},
    {"Anna", "de", "de_DE"},
    {"Thomas", "fr-fr", "fr_FR"},
    {"Paulina", "es-419", "es_MX"},
}};

// Languages whose usual region is not their own code in capitals.
struct DefaultRegion {
    std::string_view language;
    std::string_view locale;
};
// Without an entry here a bare language doubles its own code, so "sv" would become "sv_SV".
constexpr std::array<DefaultRegion, 30> kDefaultRegions{{
    {"en", "en_GB"},  {"ja", "ja_JP"},  {"ko", "ko_KR"},  {"cmn", "zh_CN"}, {"yue", "zh_HK"},
    {"zh", "zh_CN"},  {"sv", "sv_SE"},  {"da", "da_DK"},  {"cs", "cs_CZ"},  {"el", "el_GR"},
    {"uk", "uk_UA"},  {"hi", "hi_IN"},  {"vi", "vi_VN"},  {"he", "he_IL"},  {"fa", "fa_IR"},
    {"ar", "ar_EG"},  {"ga", "ga_IE"},  {"ka", "ka_GE"},  {"kk", "kk_KZ"},  {"ms", "ms_MY"},
    {"nb", "nb_NO"},  {"sl", "sl_SI"},  {"sq", "sq_AL"},  {"sr", "sr_RS"},  {"ta", "ta_IN"},
    {"te", "te_IN"},  {"ur", "ur_PK"},  {"bn", "bn_BD"},  {"et", "et_EE"},  {"ca", "ca_ES"},
}};

bool is_voice_id(std::string_view v) {
    // The id follows "-v" as an argument of its own, so a leading "-" is refused lest it look like
    // an option.
    if (v.empty() || v.size() > 64 || v.front() == '-') return false;
    return std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '+';
    });
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Two letters ("gb") or three digits ("419") count as a region; a script such as "latn" does not.
bool is_region(std::string_view piece) {
    auto all = [&](auto pred) { return std::all_of(piece.begin(), piece.end(), pred); };
    if (piece.size() == 2) return all([](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    if (piece.size() == 3) return all([](char c) { return c >= '0' && c <= '9'; });
    return false;
}

// The words are views into the line, so its text must outlive them.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

ToolRun run_tool(const ProcessSpec& spec) {
    ToolRun run;
    auto r = run_process(spec);
    if (!r) {
        run.err = r.error().text();
        return run;
    }
    // A run that timed out hands back none of its output.
    if (r->timed_out) {
        run.err = "timed out";
        return run;
    }
    // A signal is folded into the exit code the way shells do it: SIGKILL, number 9, gives 137.
    run.code = r->signaled ? 128 + r->term_signal : r->exit_code;
    // Output that is not valid UTF-8 is left out, while the exit code still stands.
    if (util::is_valid_utf8(r->out)) run.out = std::move(r->out);
    if (util::is_valid_utf8(r->err)) run.err = std::move(r->err);
    return run;
}

std::optional<std::string> espeak_program(ToolRun& failure) {
    auto program = find_program(speech_synth_tools().espeak);
    if (!program) failure.err = util::errno_text(ENOENT);
    return program;
}

}  // namespace

SpeechSynthTools speech_synth_tools() {
    std::lock_guard lock(g_tools_mutex);
    return g_tools;
}

void set_speech_synth_tools(SpeechSynthTools tools) {
    std::lock_guard lock(g_tools_mutex);
    g_tools = std::move(tools);
}

std::vector<EspeakVoice> parse_espeak_voices(std::string_view listing) {
    constexpr std::size_t kMaxVoices = 4096;
    std::vector<EspeakVoice> voices;
    std::set<std::string, std::less<>> seen;
    for (std::string_view line : util::split_lines(listing)) {
        if (voices.size() >= kMaxVoices) break;
        auto words = split_words(line);
        // "<priority> <language> <age/gender> <name> <file> [other languages]"
        if (words.size() < 4) continue;
        // The priority column must be all digits, which drops the heading row.
        if (!std::all_of(words[0].begin(), words[0].end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        if (!is_voice_id(words[1]) || words[3].size() > 128 || !util::is_valid_utf8(words[3])) continue;
        // The first voice listed for a language is kept and later ones are skipped.
        if (seen.count(words[1])) continue;
        seen.emplace(words[1]);
        voices.push_back({std::string(words[1]), std::string(words[3])});
    }
    return voices;
}

std::string say_locale_for_espeak_language(std::string_view language) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The last piece sets start to one past the size, which ends the loop; empty pieces, as in
    // "en--gb", are passed over.
    while (start <= language.size()) {
        std::size_t end = language.find('-', start);
        if (end == std::string_view::npos) end = language.size();
        if (end > start) pieces.push_back(language.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty()) return "en_US";
    const std::string lang = util::ascii_lower(pieces[0]);
    std::string_view code = lang;
    if (lang == "cmn" || lang == "yue") code = "zh";
    // The first region found decides: "en-gb-x-rp" gives "en_GB" and "es-419" gives "es_419".
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i] == "x") break;  // private-use subtags follow
        if (is_region(pieces[i])) return std::string(code) + "_" + upper(pieces[i]);
    }
    // The search uses the original language, not the rewritten code, so "yue" finds "zh_HK"
    // although its code is already "zh".
    for (const auto& d : kDefaultRegions)
        if (d.language == lang) return std::string(d.locale);
    // Languages missing from the table double up: "de" gives "de_DE".
    return lang + "_" + upper(lang);
}

std::span<const SayVoiceMapping> say_voice_table() { return kSayVoices; }

std::string render_say_voice_listing(const std::vector<EspeakVoice>& installed) {
    std::string out;
    auto line = [&](std::string_view id, std::string_view locale, std::string_view name) {
        out.append(id).append("  ").append(locale).append("  # ").append(name).append("\n");
    };
    // A familiar name is shown only if its espeak voice is installed. Every installed voice then
    // follows under its own language id, so one voice can appear several times.
    for (const auto& m : kSayVoices) {
        auto it = std::find_if(installed.begin(), installed.end(),
                               [&](const EspeakVoice& v) { return v.language == m.espeak_voice; });
        if (it != installed.end()) line(m.say_name, m.locale, it->name);
    }
    for (const auto& v : installed) line(v.language, say_locale_for_espeak_language(v.language), v.name);
    return out;
}

std::optional<std::string> espeak_voice_for(std::string_view voice) {
    // The table goes first because "Alex" would also pass as a plain voice id and reach espeak
    // unmapped.
    for (const auto& m : kSayVoices)
        if (util::equals_ignore_ascii_case(m.say_name, voice)) return std::string(m.espeak_voice);
    if (is_voice_id(voice)) return std::string(voice);
    return std::nullopt;
}

std::string default_espeak_voice(std::string_view language) {
    std::string t = util::ascii_lower(language);
    std::replace(t.begin(), t.end(), '_', '-');
    // Matches whole subtags: "de" accepts "de" and "de-at" but not "den".
    auto starts = [&](std::string_view p) { return t == p || t.rfind(std::string(p) + "-", 0) == 0; };
    // Must come before the general "zh" test, which would send "zh-hk" to "cmn".
    if (t == "zh-hk" || t == "zh-mo" || starts("yue")) return "yue";
    if (starts("zh") || starts("cmn")) return "cmn";
    if (starts("ja")) return "ja";
    if (starts("ko")) return "ko";
    if (starts("de")) return "de";
    if (starts("fr")) return "fr-fr";
    if (starts("es")) return "es";
    return "en-us";
}

std::string capped_say_text(std::string_view text) {
    if (text.size() <= kMaxSayTextBytes) return std::string(text);
    // The text is longer than the cap here, so text[cut] exists. If the cut falls on the third
    // byte of a character, it moves back two bytes and drops that character whole.
    std::size_t cut = kMaxSayTextBytes;
    // Back to the start of a character: never leave half a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

ToolRun say_voice_list() {
    ToolRun run;
    auto program = espeak_program(run);
    if (!program) return run;
    ProcessSpec spec;
    spec.argv = {*program, "--voices"};
    spec.timeout = speech_synth_tools().list_timeout;
    run = run_tool(spec);
    // Only a successful listing is converted; after a failure the output stays as espeak wrote it.
    if (run.code == 0) run.out = render_say_voice_listing(parse_espeak_voices(run.out));
    return run;
}

ToolRun say_to_wav(std::string_view text, const std::optional<std::string>& voice, std::int64_t rate,
                   const std::filesystem::path& out, std::string_view language) {
    ToolRun run;
    std::string espeak_voice;
    if (voice) {
        // An unusable name is refused before espeak is even looked for.
        auto mapped = espeak_voice_for(*voice);
        if (!mapped) {
            run.code = 1;
            run.err = "unusable voice name";
            return run;
        }
        espeak_voice = *mapped;
    } else {
        espeak_voice = default_espeak_voice(language);
    }
    auto program = espeak_program(run);
    if (!program) return run;
    ProcessSpec spec;
    // The "--" ends the options, so text beginning with "-" is still taken as text to speak.
    spec.argv = {*program, "-v", espeak_voice, "-s", std::to_string(rate), "-w", out.string(), "--",
                 capped_say_text(text)};
    spec.timeout = speech_synth_tools().speak_timeout;
    return run_tool(spec);
}

}  // namespace vantrel::platform
