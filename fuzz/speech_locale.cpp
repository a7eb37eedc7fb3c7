// Locales and texts arrive from the command line and the C interface.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "speech_common/speech_locale.hpp"
#include "speech_common/tts_language.hpp"

// Passes the same input bytes as locale and as text, and traps when the normalised locale or the
// detected language falls outside its fixed set.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace sc = vantrel::speech_common;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Fixed values, so a failing input does not depend on the host's own locales.
    sc::SpeechLocaleSystem system{{"zh-Hant-TW"}, [](const std::string& l) { return l == "en-GB" || l == "en-US"; }};
    static const std::set<std::string> kResults = {"zh-TW", "zh-CN", "ja-JP", "en-US", "en-GB"};
    if (!kResults.count(sc::normalize_speech_locale(text, system))) __builtin_trap();
    auto lang = sc::detect_tts_language(text, text, system);
    // Narrower than kResults: "ja-JP" and "en-GB" pass the check above but would trap here.
    if (lang != "en-US" && lang != "zh-CN" && lang != "zh-TW") __builtin_trap();
    return 0;
}
