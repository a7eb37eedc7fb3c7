/*
 * Checks the built-in companion texts: how a loosely written avatar id maps to a canonical id and
 * persona key, which name, prompt, greeting and voice a language yields, and how stored profiles
 * are switched to another language. The relocalize tests take builtin_character_profiles both as
 * their starting data and as the expected result, so they pin the switching rules without
 * repeating the texts. Each test builds its own data and leaves nothing for the next.
 */
#include <gtest/gtest.h>

#include "settings/builtin_companions.hpp"

namespace vantrel::settings {
namespace {

TEST(BuiltinCompanions, AvatarIdsPersonaKeysAndDisplayNames) {
    struct Case {
        const char* input;
        const char* avatar_id;
        const char* persona_key;
    };
    // Ids are trimmed and compared without case, so " Robo_Bit " reaches bmo. Unknown input, the
    // empty string and "local-1234" fall back to nova with persona "local", while "custom" stays
    // itself.
    const Case cases[] = {
        {" Robo_Bit ", "bmo", "secretary"}, {"MOCHI_BUN", "panda", "mentor"}, {"Nova", "nova", "local"},
        {"local-1234", "nova", "local"},     {"", "nova", "local"},           {"ember_spirit", "fox", "prankster"},
        {"custom", "custom", "xiaozhi-assistant"}, {"xyz", "nova", "local"}, {"pixel_duck", "duck", "geek"},
        {"neko_chan", "neko", "healer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_avatar_id(c.input), c.avatar_id) << c.input;
        EXPECT_EQ(persona_key_for_avatar(c.input), c.persona_key) << c.input;
    }

    struct NameCase {
        const char* id;
        const char* language;
        const char* name;
    };
    // Display names resolve aliases and the nova fallback too: "robo_bit" gives the bmo name and
    // "xyz" the nova one. Tags may be written "ja-JP" or "ko_KR.UTF-8".
    const NameCase names[] = {
        {"fox", "ja-JP", "カルシファー"}, {"robo_bit", "ko_KR.UTF-8", "비트군"}, {"custom", "pt-BR", "Custom Pet"},
        {"xyz", "zh-SG", "星诺"},          {"panda", "zh-TW", "糯米團"},         {"custom", "de", "Benutzerdefiniert"},
        {"custom", "fr", "Personnalisé"},  {"duck", "ko", "오리박사"},
    };
    for (const auto& n : names) EXPECT_EQ(avatar_display_name(n.id, n.language), n.name) << n.id << " " << n.language;
}

TEST(BuiltinCompanions, SystemPrompts) {
    const std::string bit_en =
        "You are Bit-01, a friendly retro handheld desk buddy. Turn noisy terminal activity into crisp, warm, "
        "easy-to-act-on updates with playful clarity.";
    const std::string generic_en =
        "You are the user's personal desk AI companion. Be warm, concise, and genuinely helpful when summarizing "
        "progress, handling confirmations, and assisting daily work.";
    const std::string nova_tw =
        "你是桌面星際領航夥伴「星諾」，語氣溫暖可靠、簡潔有人情味。向主人彙報 AI 程式進展時，用 1 到 2 "
        "句白話講清楚發生了什麼、需要確認什麼，不堆砌生硬術語。";
    EXPECT_EQ(default_system_prompt("  BMO ", "en"), bit_en);
    // The prompt lookup trims and ignores case but does not resolve aliases: "robo_bit" gets the
    // generic prompt, although normalize_avatar_id turns it into bmo.
    EXPECT_EQ(default_system_prompt("robo_bit", "en"), generic_en);
    EXPECT_EQ(default_system_prompt("custom", "en"), generic_en);
    EXPECT_EQ(default_system_prompt("nova", "zh_TW.UTF-8"), nova_tw);
    EXPECT_EQ(default_system_prompt("nova", "zh-HK"), nova_tw);
    EXPECT_EQ(default_system_prompt("custom", "zh-CN"),
              "你是主人的专属桌面 AI 伙伴，请以温暖、真诚、简洁的自然语气协助汇报任务进展、确认重要操作并陪伴日常工作。");
    // Asking for Japanese yields the English prompt here, although display names do have Japanese
    // forms.
    EXPECT_EQ(default_system_prompt("bmo", "ja"), bit_en);
}

TEST(BuiltinCompanions, DefaultPetNames) {
    // Blank names count as default, and so do built-in names of other languages. The comparison
    // trims but respects case and needs the whole name, so "Nova" matches while "nova" and
    // "Sparkyx" do not.
    const std::pair<const char*, bool> cases[] = {
        {"", true},          {"   ", true},    {"  Vantrel Spark ", true}, {"Benutzerdefiniert", true}, {"Nova", true},
        {"nova", false},     {"Sparkyx", false}, {"ノヴァ", true},           {"Kiki", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_default_avatar_name(name), expected) << name;
}

TEST(BuiltinCompanions, ProfilesOfALanguage) {
    const auto profiles = builtin_character_profiles("zh_TW.UTF-8");
    // Must be an ASSERT, since the loop below indexes up to 6 and would read past a shorter
    // vector.
    ASSERT_EQ(profiles.size(), 7u);
    // The order matters: the tests below pick profiles by index, such as 1 for duck and 2 for
    // neko.
    const char* ids[] = {"nova", "duck", "neko", "bmo", "fox", "panda", "custom"};
    const unsigned rates[] = {185, 180, 195, 185, 190, 175, 185};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(profiles[i].id, ids[i]);
        EXPECT_EQ(profiles[i].tts_rate, rates[i]);
        // The custom profile at index 6 keeps "auto" instead of taking the voice of the language.
        EXPECT_EQ(profiles[i].tts_voice, i == 6 ? "auto" : "Meijia");
        EXPECT_FALSE(profiles[i].custom_png_b64);
        EXPECT_FALSE(profiles[i].custom_rle_b64);
        EXPECT_EQ(profiles[i].skills, default_companion_skills());
        EXPECT_EQ(profiles[i].system_prompt, default_system_prompt(ids[i], "zh-TW"));
    }
    EXPECT_EQ(profiles[5].nickname, "糯米團");
    EXPECT_EQ(profiles[5].greeting, "保持專注，記得喝水休息一下 🎋");
    EXPECT_EQ(builtin_character_profiles("en")[1].greeting, "Don't panic over bugs—walk me through them first 🦆");
    EXPECT_EQ(builtin_character_profiles("zh")[0].tts_voice, "Tingting");
    EXPECT_EQ(default_companion_skills(),
              (std::vector<std::string>{"ai_summary_confirm", "terminal_dispatch", "alarm_pomodoro", "daily_briefing",
                                        "memo_intercom", "smart_desk_iot"}));
}

TEST(BuiltinCompanions, RelocalizeSwitchesBuiltinTextsOnce) {
    auto profiles = builtin_character_profiles("en");
    EXPECT_TRUE(relocalize_builtin_profiles(profiles, "zh-CN"));
    EXPECT_EQ(profiles, builtin_character_profiles("zh-CN"));
    // The return value tells whether something changed. A second run in the same language, or in
    // another spelling of it, must report false.
    EXPECT_FALSE(relocalize_builtin_profiles(profiles, "zh-CN"));
    EXPECT_FALSE(relocalize_builtin_profiles(profiles, "zh_CN.UTF-8"));
}

// Nickname, greeting and voice are switched as a group, and the system prompt is judged
// separately, so one profile can keep its texts and still get a new prompt.
TEST(BuiltinCompanions, RelocalizeKeepsWhatTheUserChose) {
    const auto en = builtin_character_profiles("en");
    const auto cn = builtin_character_profiles("zh-CN");

    // A renamed duck keeps its texts; its untouched prompt follows the language.
    auto duck = en[1];
    duck.nickname = "Quackers";
    // "Mittens" is not an earlier nickname of neko, and the voice breaks the match.
    auto neko = en[2];
    neko.tts_voice = "Alex";
    // "Nova" is an earlier nickname, so the nova profile follows anyway.
    auto nova = en[0];
    nova.tts_voice = "Alex";
    // An earlier nickname with the greeting older releases gave everyone.
    auto old_duck = en[1];
    old_duck.nickname = "Dr. Duck";
    old_duck.greeting = "Beep boop! Ready to build something fun!";
    old_duck.tts_voice = "Fred";
    auto prompt_custom = en[3];
    prompt_custom.system_prompt = "Talk like a pirate.";
    // A prompt of nothing but white space counts as not chosen and is replaced, unlike the edited
    // one above.
    auto prompt_blank = en[4];
    prompt_blank.system_prompt = "  \n ";
    // An id outside the built-in set leaves the profile untouched, even its empty prompt.
    CharacterProfile stranger = en[0];
    stranger.id = "local-1";
    stranger.system_prompt = "";

    std::vector<CharacterProfile> profiles = {duck, neko, nova, old_duck, prompt_custom, prompt_blank, stranger};
    // One changed profile is enough for true; the stranger stays as it was.
    EXPECT_TRUE(relocalize_builtin_profiles(profiles, "zh-CN"));

    EXPECT_EQ(profiles[0].nickname, "Quackers");
    EXPECT_EQ(profiles[0].greeting, en[1].greeting);
    EXPECT_EQ(profiles[0].tts_voice, "Samantha");
    EXPECT_EQ(profiles[0].system_prompt, cn[1].system_prompt);

    EXPECT_EQ(profiles[1].nickname, "Mittens");
    EXPECT_EQ(profiles[1].greeting, en[2].greeting);
    EXPECT_EQ(profiles[1].tts_voice, "Alex");
    EXPECT_EQ(profiles[1].system_prompt, cn[2].system_prompt);

    // The whole record is compared, so the voice "Alex" must have been replaced as well.
    EXPECT_EQ(profiles[2], cn[0]);

    EXPECT_EQ(profiles[3].nickname, cn[1].nickname);
    EXPECT_EQ(profiles[3].greeting, cn[1].greeting);
    EXPECT_EQ(profiles[3].tts_voice, "Tingting");

    EXPECT_EQ(profiles[4].system_prompt, "Talk like a pirate.");
    EXPECT_EQ(profiles[4].nickname, cn[3].nickname);
    EXPECT_EQ(profiles[5].system_prompt, cn[4].system_prompt);
    EXPECT_EQ(profiles[6], stranger);
}

}  // namespace
}  // namespace vantrel::settings
