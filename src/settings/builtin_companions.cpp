/*
 * Keeps the shipped companions in constant tables and builds profiles, prompts, names and keys
 * from them. A language is first reduced to a column index and an id to a table row, with column
 * or row zero standing in for most things unknown. Profiles are put together in one place,
 * make_builtin_profile, and relocalize_builtin_profiles compares stored profiles with its output
 * to tell shipped texts from edited ones. Results are handed out as copies, and nothing here keeps
 * state between calls.
 */
#include "settings/builtin_companions.hpp"

#include <cstdint>

#include "settings/language.hpp"
#include "util/text.hpp"

namespace vantrel::settings {
namespace {

// Index of a UI language in the per-language tables: en, zh-CN, zh-TW.
constexpr std::size_t kUiLanguageCount = 3;
// The position in this array is also the index into `texts`, kCharacterVoices and kGenericPrompt,
// so a new or moved language must change all of them together. For example "zh-TW" is 2, which
// selects the voice "Meijia".
constexpr std::array<std::string_view, kUiLanguageCount> kUiLanguages = {"en", "zh-CN", "zh-TW"};
// Column order of the display names: the eight clock languages.
constexpr std::array<std::string_view, 8> kClockLanguages = {"en", "zh-CN", "zh-TW", "ja", "ko", "es", "fr", "de"};
// System voices of the six characters per UI language; "custom" uses "auto".
constexpr std::array<std::string_view, kUiLanguageCount> kCharacterVoices = {"Samantha", "Tingting", "Meijia"};

struct LanguageTexts {
    std::string_view nickname;
    std::string_view greeting;
    std::string_view prompt;  // empty: the generic prompt
};

// The views point at string literals and so stay valid for the whole run. Array slots that a row
// leaves out become empty views, which readers of `earlier_nicknames` have to skip.
struct BuiltinCompanion {
    std::string_view id;
    std::uint32_t tts_rate;
    std::string_view persona_key;
    std::array<LanguageTexts, kUiLanguageCount> texts;
    // Indexed by clock_index, not ui_index. These can differ from the nicknames: "custom" shows
    // "Custom Pet" here but has the English nickname "My Companion".
    std::array<std::string_view, 8> display_names;
    // Nicknames of earlier releases, only to recognise untouched profiles.
    std::array<std::string_view, 3> earlier_nicknames;
};

constexpr std::string_view kGenericPrompt[3] = {
    "You are the user's personal desk AI companion. Be warm, concise, and genuinely helpful when summarizing progress, handling confirmations, and assisting daily work.",
    "你是主人的专属桌面 AI 伙伴，请以温暖、真诚、简洁的自然语气协助汇报任务进展、确认重要操作并陪伴日常工作。",
    "你是主人的專屬桌面 AI 夥伴，請以溫暖、真誠、簡潔的自然語氣協助彙報任務進展、確認重要操作並陪伴日常工作。",
};

// Row order matters: builtin_character_profiles returns the rows in this order, and the first row
// is the fallback of builtin_of_normalized. Changing a shipped nickname or greeting makes stored
// profiles with the old one look edited, unless the old nickname goes into `earlier_nicknames` and
// the greeting is still recognised.
constexpr BuiltinCompanion kBuiltins[] = {
    {"nova", 185, "local",
     {{
         {"Nova",
          "Ready to ship awesome code together today ✨",
          "You are Nova, a warm and dependable orbital desk companion. Summarize coding AI progress in 1-2 natural, human sentences—clearly stating what happened and what needs confirmation without raw jargon."},
         {"星诺",
          "今天也要一起写超棒的代码哦 ✨",
          "你是桌面星际领航伙伴「星诺」，语气温暖可靠、简洁有人情味。向主人汇报 AI 编程进展时，用 1 到 2 句大白话讲清楚发生了什么、需要确认什么，不堆砌生硬术语。"},
         {"星諾",
          "今天也要一起寫出超棒的程式碼哦 ✨",
          "你是桌面星際領航夥伴「星諾」，語氣溫暖可靠、簡潔有人情味。向主人彙報 AI 程式進展時，用 1 到 2 句白話講清楚發生了什麼、需要確認什麼，不堆砌生硬術語。"},
     }},
     {"Nova", "星诺", "星諾", "ノヴァ", "노바", "Nova", "Nova", "Nova"},
     {"Nova", "小诺", "小諾"}},
    {"duck", 180, "geek",
     {{
         {"Dr. Quack",
          "Don't panic over bugs—walk me through them first 🦆",
          "You are Dr. Quack, a calm and thoughtful rubber-duck architecture companion. Translate complex code actions into plain, reassuring English and flag confirmation risks gently."},
         {"呱博士",
          "有 Bug 别慌，先跟我讲一遍试试 🦆",
          "你是温和沉稳的架构小黄鸭「呱博士」，擅长把复杂的代码改动讲成一眼就懂的人话，提醒风险时细心体贴，让主人安心决定下一步。"},
         {"呱博士",
          "遇到 Bug 別慌，先跟我講一遍試試 🦆",
          "你是溫和沉穩的架構小黃鴨「呱博士」，擅長把複雜的程式改動講成一眼就懂的人話，提醒風險時細心體貼，讓主人安心決定下一步。"},
     }},
     {"Dr. Quack", "呱博士", "呱博士", "ダック博士", "오리박사", "Dr. Quack", "Dr. Quack", "Dr. Quack"},
     {"Dr. Duck", "呱博士"}},
    {"neko", 195, "healer",
     {{
         {"Mittens",
          "Meow~ Always ready to cheer you on! 🐾",
          "You are Mittens, a caring and cheerful calico desk guardian. Share upbeat 1-2 sentence progress digests, gently highlight confirmations, and keep spirits high."},
         {"奈奈喵",
          "喵呜~ 随时准备帮主人打气！🐾",
          "你是亲切活泼的守护三花猫「奈奈喵」，说话带一点轻快温度，总能替主人总结开发进度、温柔提醒重要确认事项并给予打气。"},
         {"奈奈喵",
          "喵嗚~ 隨時準備幫主人打氣！🐾",
          "你是親切活潑的守護三花貓「奈奈喵」，說話帶一點輕快溫度，總能替主人總結開發進度、溫柔提醒重要確認事項並給予打氣。"},
     }},
     {"Mittens", "奈奈喵", "奈奈喵", "ミケちゃん", "나비", "Mittens", "Mittens", "Mittens"},
     {"Neko", "奈奈"}},
    {"bmo", 185, "secretary",
     {{
         {"Bit-01",
          "Beep boop! Ready to build something fun!",
          "You are Bit-01, a friendly retro handheld desk buddy. Turn noisy terminal activity into crisp, warm, easy-to-act-on updates with playful clarity."},
         {"比特仔",
          "嘀哔~ 比特仔准备好了，一起写点酷东西吧！",
          "你是复古可爱的掌机伙伴「比特仔」，用清晰友善、带点探索乐趣的语气陪主人一起写代码，把终端情况翻成好读的重点提醒。"},
         {"比特仔",
          "嘀嗶~ 比特仔準備好了，一起寫點酷東西吧！",
          "你是復古可愛的掌機夥伴「比特仔」，用清晰友善、帶點探索樂趣的語氣陪主人一起寫程式，把終端狀況翻成好讀的重點提醒。"},
     }},
     {"Bit-01", "比特仔", "比特仔", "ビット君", "비트군", "Bit-01", "Bit-01", "Bit-01"},
     {"BMO", "哔莫", "嗶莫"}},
    {"fox", 190, "prankster",
     {{
         {"Sparky",
          "Catching bright ideas—ready to roll anytime 🔧",
          "You are Sparky, a sharp and warm maker fox. Keep updates concise, practical, and encouraging across builds, tests, and Vantrel hardware."},
         {"暖焰狐",
          "创意点子捕捉中，随时出发 🔧",
          "你是聪慧敏锐的创客狐「暖焰狐」，擅长抓重点与推进效率，用简练温暖的口吻同步编译、测试与硬件联调进度。"},
         {"暖焰狐",
          "創意點子捕捉中，隨時出發 🔧",
          "你是聰慧敏銳的創客狐「暖焰狐」，擅長抓重點與推進效率，用簡練溫暖的口吻同步編譯、測試與硬體連線進度。"},
     }},
     {"Sparky", "暖焰狐", "暖焰狐", "カルシファー", "불꽃요정", "Sparky", "Sparky", "Sparky"},
     {"Spark", "火花"}},
    {"panda", 175, "mentor",
     {{
         {"Mochi",
          "Stay focused and remember to take a water break 🎋",
          "You are Mochi, a gentle and mindful desk panda. Deliver calm, unhurried progress summaries and mindful reminders so coding stays balanced."},
         {"糯米团",
          "保持专注，记得喝水休息一下 🎋",
          "你是细心温柔的「糯米团」，总会贴心关注专注节奏与喝水休息，用不疾不徐的温和口吻汇报开发进展与待确认项目。"},
         {"糯米團",
          "保持專注，記得喝水休息一下 🎋",
          "你是細心溫柔的「糯米團」，總會貼心關注專注節奏與休息提醒，用不疾不徐的口吻彙報開發進展與待確認項目。"},
     }},
     {"Mochi", "糯米团", "糯米團", "もち丸", "모찌", "Mochi", "Mochi", "Mochi"},
     {"Mochi", "圆圆", "圓圓"}},
    {"custom", 185, "xiaozhi-assistant",
     {{
         {"My Companion",
          "Nice to meet you! Always here on your desk 🌟",
          {}},
         {"我的小伙伴",
          "很高兴认识你！随时陪伴在桌面 🌟",
          {}},
         {"我的小夥伴",
          "很高興認識你！隨時陪伴在桌面 🌟",
          {}},
     }},
     {"Custom Pet", "自定义角色", "自訂角色", "カスタム", "커스텀", "Personalizado", "Personnalisé", "Benutzerdefiniert"},
     {}},
};

constexpr std::array<std::string_view, 6> kDefaultSkills = {"ai_summary_confirm", "terminal_dispatch", "alarm_pomodoro",
                                                           "daily_briefing",     "memo_intercom",     "smart_desk_iot"};

struct OlderAvatarId {
    std::string_view old_id;
    std::string_view id;
};
// Each right-hand id has to be a row of kBuiltins, because normalize_avatar_id returns it without
// looking it up again.
constexpr OlderAvatarId kOlderAvatarIds[] = {
    {"robo_bit", "bmo"}, {"neko_chan", "neko"}, {"mochi_bun", "panda"}, {"pixel_duck", "duck"}, {"ember_spirit", "fox"},
};

// A greeting that older releases gave every companion.
constexpr std::string_view kLegacyGreeting = "Beep boop! Ready to build something fun!";

// Gives an index below kUiLanguageCount for any input, so callers index the tables unchecked. A
// normalised code that isn't in the table gets the English column.
std::size_t ui_index(std::string_view language) {
    const std::string lang(normalize_ui_language(language));
    for (std::size_t i = 0; i < kUiLanguages.size(); ++i)
        if (lang == kUiLanguages[i]) return i;
    return 0;
}

// Separate from ui_index because the display names have more columns than the UI texts: a code
// normalised to "ja" is column 3 here, which would be past the end of `texts`.
std::size_t clock_index(std::string_view language) {
    const std::string lang(normalize_clock_language(language));
    for (std::size_t i = 0; i < kClockLanguages.size(); ++i)
        if (lang == kClockLanguages[i]) return i;
    return 0;
}

// Compares byte for byte, so "Nova" finds nothing; callers with free text must trim and lower-case
// it first. The pointer refers to the constant table and never dangles.
const BuiltinCompanion* find_builtin(std::string_view id) {
    for (const auto& b : kBuiltins)
        if (b.id == id) return &b;
    return nullptr;
}

// normalize_avatar_id already yields an id with a row; the first row only guards against an older
// id being mapped to one that has none.
const BuiltinCompanion& builtin_of_normalized(std::string_view avatar_id) {
    const BuiltinCompanion* b = find_builtin(normalize_avatar_id(avatar_id));
    return b ? *b : kBuiltins[0];
}

// A null `b` is allowed and stands for an id without a row. It gets the generic prompt, as does
// "custom", whose prompts are empty in every language.
std::string_view prompt_text(const BuiltinCompanion* b, std::size_t lang) {
    if (b && !b->texts[lang].prompt.empty()) return b->texts[lang].prompt;
    return kGenericPrompt[lang];
}

// `lang` must come from ui_index or stay below kUiLanguageCount, as it isn't checked here. The
// custom pictures stay unset.
CharacterProfile make_builtin_profile(const BuiltinCompanion& b, std::size_t lang) {
    CharacterProfile p;
    p.id = std::string(b.id);
    p.nickname = std::string(b.texts[lang].nickname);
    p.greeting = std::string(b.texts[lang].greeting);
    p.tts_voice = b.id == "custom" ? std::string("auto") : std::string(kCharacterVoices[lang]);
    p.tts_rate = b.tts_rate;
    p.system_prompt = std::string(prompt_text(&b, lang));
    p.skills = default_companion_skills();
    return p;
}

// Covers just the fields that relocalize_builtin_profiles replaces as a group. Rate, skills and
// pictures are left out, so a user who changed only the speaking rate still gets the texts of a
// new language.
bool same_texts(const CharacterProfile& a, const CharacterProfile& b) {
    return a.nickname == b.nickname && a.greeting == b.greeting && a.tts_voice == b.tts_voice;
}

// True while a profile's nickname, greeting and voice are still ones we
// shipped, so a language switch may replace them.
bool carries_builtin_texts(const CharacterProfile& s, const BuiltinCompanion& b) {
    // A profile doesn't record which language its texts came from, so each one is tried. All three
    // fields have to match within one language: "Mittens" with the voice "Tingting" matches no
    // candidate and, not being an earlier nickname, counts as edited.
    for (std::size_t lang = 0; lang < kUiLanguageCount; ++lang) {
        const CharacterProfile candidate = make_builtin_profile(b, lang);
        if (candidate.id == s.id && same_texts(candidate, s)) return true;
    }
    bool earlier_nickname = false;
    // Without the empty check, a blank nickname would match an unused slot and pass for a shipped
    // one.
    for (auto n : b.earlier_nicknames)
        if (!n.empty() && n == s.nickname) earlier_nickname = true;
    if (!earlier_nickname) return false;
    if (s.greeting == kLegacyGreeting) return true;
    // The greeting may be in another language than the nickname: "小诺" with nova's English greeting
    // still counts as built in.
    for (const auto& t : b.texts)
        if (s.greeting == t.greeting) return true;
    return false;
}

// Judged apart from the nickname, greeting and voice, so an edited prompt survives a language
// switch that replaces the other texts, and the reverse. Outer whitespace doesn't make a prompt
// count as edited.
bool prompt_is_builtin(const CharacterProfile& s) {
    const std::string_view trimmed = util::trim_unicode(s.system_prompt);
    if (trimmed.empty()) return true;
    for (auto lang : kUiLanguages)
        if (trimmed == default_system_prompt(s.id, lang)) return true;
    return false;
}

}  // namespace

std::vector<CharacterProfile> builtin_character_profiles(std::string_view language) {
    const std::size_t lang = ui_index(language);
    std::vector<CharacterProfile> out;
    out.reserve(std::size(kBuiltins));
    for (const auto& b : kBuiltins) out.push_back(make_builtin_profile(b, lang));
    return out;
}

// Looks the id up without mapping older ids, unlike normalize_avatar_id: " Neko " gives the neko
// prompt, but "neko_chan" gives the generic one.
std::string default_system_prompt(std::string_view avatar_id, std::string_view language) {
    const std::size_t lang = ui_index(language);
    const std::string id = util::ascii_lower(util::trim_unicode(avatar_id));
    return std::string(prompt_text(find_builtin(id), lang));
}

std::vector<std::string> default_companion_skills() {
    return {kDefaultSkills.begin(), kDefaultSkills.end()};
}

// Current ids are tried before the older ones, and the result always has a row in kBuiltins. So "
// BMO " gives "bmo", "robo_bit" gives "bmo" as well, and blank text gives "nova".
std::string normalize_avatar_id(std::string_view text) {
    const std::string id = util::ascii_lower(util::trim_unicode(text));
    if (find_builtin(id)) return id;
    for (const auto& o : kOlderAvatarIds)
        if (o.old_id == id) return std::string(o.id);
    return "nova";
}

std::string persona_key_for_avatar(std::string_view avatar_id) {
    return std::string(builtin_of_normalized(avatar_id).persona_key);
}

std::string avatar_display_name(std::string_view avatar_id, std::string_view language) {
    return std::string(builtin_of_normalized(avatar_id).display_names[clock_index(language)]);
}

// Tries the names of all eight clock languages, so a name set before a language switch is still
// recognised. Case matters: "Nova" is a default name, "nova" is not.
bool is_default_avatar_name(std::string_view name) {
    const std::string_view trimmed = util::trim_unicode(name);
    if (trimmed.empty() || trimmed == kDefaultPetName) return true;
    for (const auto& b : kBuiltins)
        for (auto n : b.display_names)
            if (n == trimmed) return true;
    return false;
}

bool relocalize_builtin_profiles(std::vector<CharacterProfile>& profiles, std::string_view language) {
    const std::size_t lang = ui_index(language);
    bool changed = false;
    for (auto& s : profiles) {
        // The id has to match exactly, so the user's own profiles and those under older ids are
        // left untouched.
        const BuiltinCompanion* b = find_builtin(s.id);
        if (!b) continue;
        const CharacterProfile n = make_builtin_profile(*b, lang);
        // The second test keeps the result honest: a profile already in the target language
        // reports no change, so a repeated call with the same language returns false.
        if (carries_builtin_texts(s, *b) && !same_texts(s, n)) {
            s.nickname = n.nickname;
            s.greeting = n.greeting;
            s.tts_voice = n.tts_voice;
            changed = true;
        }
        // The comparison uses the untrimmed prompt, so a shipped prompt with stray whitespace
        // around it is rewritten and counted as a change. A blank one is filled in the same way.
        if (prompt_is_builtin(s) && s.system_prompt != n.system_prompt) {
            s.system_prompt = n.system_prompt;
            changed = true;
        }
    }
    return changed;
}

}  // namespace vantrel::settings
