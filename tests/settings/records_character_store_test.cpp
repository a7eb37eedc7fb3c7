/*
 * Checks the character store from its file text to the lookups made on it. The file tests write a
 * store below a scoped home, compare it with a golden text and read it back. The load tests cover
 * missing, broken and incomplete files, and how the next save treats a broken one. The remaining
 * tests call normalization, the value readers and the lookups directly on stores in memory.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "records_test_home.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "settings/language.hpp"
#include "util/fs.hpp"

namespace vantrel::settings {
namespace {

using testing::ScopedHome;

// characters.json of a fresh English store.
const std::string kFreshEnglishStore = R"golden({
  "active_avatar_id": "nova",
  "role_claude": "nova",
  "role_codex": "duck",
  "role_antigravity": "neko",
  "profiles": [
    {
      "id": "nova",
      "nickname": "Nova",
      "greeting": "Ready to ship awesome code together today ✨",
      "tts_voice": "Samantha",
      "tts_rate": 185,
      "custom_png_b64": null,
      "custom_rle_b64": null,
      "system_prompt": "You are Nova, a warm and dependable orbital desk companion. Summarize coding AI progress in 1-2 natural, human sentences—clearly stating what happened and what needs confirmation without raw jargon.",
      "skills": [
        "ai_summary_confirm",
        "terminal_dispatch",
        "alarm_pomodoro",
        "daily_briefing",
        "memo_intercom",
        "smart_desk_iot"
      ]
    },
    {
      "id": "duck",
      "nickname": "Dr. Quack",
      "greeting": "Don't panic over bugs—walk me through them first 🦆",
      "tts_voice": "Samantha",
      "tts_rate": 180,
      "custom_png_b64": null,
      "custom_rle_b64": null,
      "system_prompt": "You are Dr. Quack, a calm and thoughtful rubber-duck architecture companion. Translate complex code actions into plain, reassuring English and flag confirmation risks gently.",
      "skills": [
        "ai_summary_confirm",
        "terminal_dispatch",
        "alarm_pomodoro",
        "daily_briefing",
        "memo_intercom",
        "smart_desk_iot"
      ]
    },
    {
      "id": "neko",
      "nickname": "Mittens",
      "greeting": "Meow~ Always ready to cheer you on! 🐾",
      "tts_voice": "Samantha",
      "tts_rate": 195,
      "custom_png_b64": null,
      "custom_rle_b64": null,
      "system_prompt": "You are Mittens, a caring and cheerful calico desk guardian. Share upbeat 1-2 sentence progress digests, gently highlight confirmations, and keep spirits high.",
      "skills": [
        "ai_summary_confirm",
        "terminal_dispatch",
        "alarm_pomodoro",
        "daily_briefing",
        "memo_intercom",
        "smart_desk_iot"
      ]
    },
    {
      "id": "bmo",
      "nickname": "Bit-01",
      "greeting": "Beep boop! Ready to build something fun!",
      "tts_voice": "Samantha",
      "tts_rate": 185,
      "custom_png_b64": null,
      "custom_rle_b64": null,
      "system_prompt": "You are Bit-01, a friendly retro handheld desk buddy. Turn noisy terminal activity into crisp, warm, easy-to-act-on updates with playful clarity.",
      "skills": [
        "ai_summary_confirm",
        "terminal_dispatch",
        "alarm_pomodoro",
        "daily_briefing",
        "memo_intercom",
        "smart_desk_iot"
      ]
    },
    {
      "id": "fox",
      "nickname": "Sparky",
      "greeting": "Catching bright ideas—ready to roll anytime 🔧",
      "tts_voice": "Samantha",
      "tts_rate": 190,
      "custom_png_b64": null,
      "custom_rle_b64": null,
      "system_prompt": "You are Sparky, a sharp and warm maker fox. Keep updates concise, practical, and encouraging across builds, tests, and Vantrel hardware.",
      "skills": [
        "ai_summary_confirm",
        "terminal_dispatch",
        "alarm_pomodoro",
        "daily_briefing",
        "memo_intercom",
        "smart_desk_iot"
      ]
    },
    {
      "id": "panda",
      "nickname": "Mochi",
      "greeting": "Stay focused and remember to take a water break 🎋",
      "tts_voice": "Samantha",
      "tts_rate": 175,
      "custom_png_b64": null,
      "custom_rle_b64": null,
      "system_prompt": "You are Mochi, a gentle and mindful desk panda. Deliver calm, unhurried progress summaries and mindful reminders so coding stays balanced.",
      "skills": [
        "ai_summary_confirm",
        "terminal_dispatch",
        "alarm_pomodoro",
        "daily_briefing",
        "memo_intercom",
        "smart_desk_iot"
      ]
    },
    {
      "id": "custom",
      "nickname": "My Companion",
      "greeting": "Nice to meet you! Always here on your desk 🌟",
      "tts_voice": "auto",
      "tts_rate": 185,
      "custom_png_b64": null,
      "custom_rle_b64": null,
      "system_prompt": "You are the user's personal desk AI companion. Be warm, concise, and genuinely helpful when summarizing progress, handling confirmations, and assisting daily work.",
      "skills": [
        "ai_summary_confirm",
        "terminal_dispatch",
        "alarm_pomodoro",
        "daily_briefing",
        "memo_intercom",
        "smart_desk_iot"
      ]
    }
  ],
  "partner_address": "",
  "partner_backend": "auto",
  "local_roles": [],
  "active_local_role_id": null
}
)golden";

mode_t mode_of(const std::filesystem::path& p) {
    // Starts zeroed, so if stat fails the result is 0, which matches neither of the modes expected
    // below.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits and keeps the permission bits along with setuid, setgid
    // and sticky.
    return st.st_mode & 07777;
}

TEST(CharacterStoreFile, FreshStoreGoldenText) {
    ScopedHome home;
    const auto store = default_character_store_for_language("en");
    ASSERT_TRUE(write_character_store_file(store));
    const auto path = home.data_dir() / "characters.json";
    EXPECT_EQ(character_store_path(), path);
    // Compared byte for byte, so member order, indentation, the written nulls and the final
    // newline are part of the format. A change to a built-in English text has to be made in the
    // golden text too.
    EXPECT_EQ(testing::read_file(path), kFreshEnglishStore);
    // The file and its folder are for the owner alone: 0600 and 0700.
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(home.data_dir()), 0700u);

    // The compact form is the same object without any layout.
    const std::string compact = character_store_to_json(store);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    // rfind with position 0 can match only at the start, so this tests a prefix without searching
    // the whole text.
    EXPECT_EQ(compact.rfind(R"({"active_avatar_id":"nova","role_claude":"nova",)", 0), 0u);
    // Both texts are parsed first, so the layout does not count but each member and value does.
    EXPECT_EQ(util::Json::parse(compact), util::Json::parse(kFreshEnglishStore));

    // Reading the file back gives the store it was written from.
    auto back = read_character_store_json(kFreshEnglishStore);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, store);
}

TEST(CharacterStoreFile, WriteFailureNamesTheFolder) {
    ScopedHome home;
    // "blocker" is a regular file where the path needs a folder, so creating the folder fails,
    // even for root.
    testing::write_file(home.path() / "blocker", "x");
    auto st = write_character_store_file(default_character_store_for_language("en"),
                                         home.path() / "blocker" / "characters.json");
    ASSERT_FALSE(st);
    // Only the front of the message is fixed; the reason after the colon comes from the system and
    // can differ.
    EXPECT_EQ(st.error().text().rfind("Failed creating " + (home.path() / "blocker").string() + ": ", 0), 0u)
        << st.error().text();
}

TEST(CharacterStoreLoad, MissingFileGivesDefaultsAndWritesNothing) {
    ScopedHome home;
    const auto store = load_character_store(character_store_path(), "zh-TW");
    EXPECT_EQ(store, default_character_store_for_language("zh-TW"));
    // The built-in profiles follow the language passed to the load, whereas the ids checked below
    // are the same as in the English golden text.
    EXPECT_EQ(store.profiles, builtin_character_profiles("zh-TW"));
    EXPECT_EQ(store.active_avatar_id, "nova");
    EXPECT_EQ(store.role_claude, "nova");
    EXPECT_EQ(store.role_codex, "duck");
    EXPECT_EQ(store.role_antigravity, "neko");
    EXPECT_EQ(store.partner_backend, "auto");
    EXPECT_TRUE(store.local_roles.empty());
    EXPECT_FALSE(store.active_local_role_id);
    // Loading must not create the file; that is left to a save.
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "characters.json"));
}

TEST(CharacterStoreLoad, BrokenFilesGiveDefaultsOfTheUiLanguageAndAreKeptAside) {
    // Each row breaks one rule: a wrong type, a repeated member, text after the object, a rate
    // that is negative, too large or fractional, a null id, a top level that is only a string, and
    // a byte that is not UTF-8. The rate 4294967296 is 2^32, one more than 32 bits can hold. The
    // array row has ten values, but the store has nine members.
    const char* broken[] = {
        R"({"active_avatar_id": 5})",
        R"({"role_codex": "duck", "role_codex": "neko"})",
        R"({"role_codex": "duck"} x)",
        R"({"profiles": [{"tts_rate": -1}]})",
        R"({"profiles": [{"tts_rate": 4294967296}]})",
        R"({"profiles": [{"tts_rate": 185.5}]})",
        R"({"local_roles": [{"id": null}]})",
        R"("just text")",
        R"(["nova","nova","duck","neko",[],"","auto",[],null,"extra"])",
        "{\"partner_address\": \"\xff\"}",
    };
    for (const char* text : broken) {
        // A new home for each row, so the copies counted below cannot come from an earlier one.
        ScopedHome home;
        const auto path = home.data_dir() / "characters.json";
        testing::write_file(path, text);
        const auto store = load_character_store(path, "zh-CN");
        EXPECT_EQ(store, default_character_store_for_language("zh-CN")) << text;
        // The load leaves the file as it is; the next save keeps a copy of it.
        EXPECT_EQ(testing::count_files_with_prefix(home.data_dir(), "characters.json.corrupt-"), 0) << text;
        EXPECT_EQ(testing::read_file(path), text);
        // The save meets the unreadable file still in place and keeps it under the "corrupt-" name
        // before writing the new text, so a user's damaged data is not lost.
        ASSERT_TRUE(write_character_store_file(store, path));
        EXPECT_EQ(testing::count_files_with_prefix(home.data_dir(), "characters.json.corrupt-"), 1) << text;
        EXPECT_EQ(testing::read_file(path), character_store_file_text(store));
    }
}

TEST(CharacterStoreFile, WriterRefusesWhatTheLoaderWouldRefuse) {
    ScopedHome home;
    const auto path = home.data_dir() / "characters.json";
    CharacterStore store = default_character_store_for_language("en");
    // Set to an empty string and not left null, so `base` already counts the two quotes. Each 'A'
    // added later then makes the file exactly one byte longer, since it needs no escape.
    store.profiles[0].custom_png_b64 = "";
    const std::size_t base = character_store_file_text(store).size();
    struct Case {
        std::size_t picture_bytes;
        bool written;
    };
    // If `base` were 1000, a picture of the bound minus 1000 bytes would fill the file exactly to
    // the bound and be written; one byte more is refused. Both sides are needed to show that the
    // bound itself is allowed.
    const Case cases[] = {
        {39u * 1000u * 1000u, false},                      // a 39 MB store
        {kMaxCharacterStoreFileBytes - base + 1, false},  // one byte past the bound
        {kMaxCharacterStoreFileBytes - base, true},       // the file exactly at it
    };
    const CharacterStore before = default_character_store_for_language("en");
    for (const auto& c : cases) {
        // Puts a small valid store in place before each case, so a refused write can be seen to
        // leave it untouched.
        ASSERT_TRUE(write_character_store_file(before, path));
        CharacterStore big = store;
        big.profiles[0].custom_png_b64 = std::string(c.picture_bytes, 'A');
        auto st = write_character_store_file(big, path);
        ASSERT_EQ(st.ok(), c.written) << c.picture_bytes;
        if (c.written) {
            // A file exactly at the bound must also load, otherwise the writer would produce a
            // file that the next start cannot read.
            EXPECT_EQ(load_character_store(path, "en"), big);
            continue;
        }
        // The refusal carries its own code, so a caller can tell it from other write errors
        // without reading the text.
        EXPECT_EQ(st.error().code(), util::kFileTooLarge);
        EXPECT_EQ(st.error().text().rfind("Failed to write characters.json: file too large (", 0), 0u)
            << st.error().text();
        EXPECT_EQ(load_character_store(path, "en"), before);
    }
    // No write here met an unreadable file, so no copy may have been set aside.
    EXPECT_EQ(testing::count_files_with_prefix(home.data_dir(), "characters.json.corrupt-"), 0);
}

TEST(CharacterStoreLoad, MissingMembersComeFromTheSystemLanguageDefaults) {
    ScopedHome home;
    const auto path = home.data_dir() / "characters.json";
    const std::string system(detect_system_language());

    testing::write_file(path, "{}");
    auto store = load_character_store(path, "en");
    // The load is given "en", but a store without any "profiles" member takes them from the system
    // language. The two differ on a machine that is not set to English.
    EXPECT_EQ(store.profiles, builtin_character_profiles(system));

    // One file for several repairs: a profile with two members, a blank role, a role naming no
    // profile, a backend with spaces around it, and an address of 60 letters.
    testing::write_file(path, R"({"profiles": [{"id": "duck", "nickname": "Q"}], "role_codex": "  ",
                                       "role_antigravity": "x", "partner_backend": " ollama ",
                                       "partner_address": "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh"})");
    store = load_character_store(path, "zh-CN");
    // The repaired profile draws on two sources. Greeting, voice and rate come from the default
    // companion, while the missing prompt comes from the built-in profile with the same id in the
    // language of the load; cn[1] is "duck".
    const auto fallback = default_companion_character();
    const auto cn = builtin_character_profiles("zh-CN");
    // One profile from the file plus the six built-in ones it lacks. "duck" is present already and
    // is not added again.
    ASSERT_EQ(store.profiles.size(), 7u);
    EXPECT_EQ(store.profiles[0].id, "duck");
    EXPECT_EQ(store.profiles[0].nickname, "Q");
    EXPECT_EQ(store.profiles[0].greeting, fallback.greeting);
    EXPECT_EQ(store.profiles[0].tts_voice, fallback.tts_voice);
    EXPECT_EQ(store.profiles[0].tts_rate, 185u);
    EXPECT_EQ(store.profiles[0].system_prompt, cn[1].system_prompt);
    EXPECT_EQ(store.profiles[0].skills, default_companion_skills());
    // The added profiles follow the one from the file in built-in order, with "duck" left out.
    const char* rest[] = {"nova", "neko", "bmo", "fox", "panda", "custom"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(store.profiles[i + 1], *find_character_profile(cn, rest[i]));
    EXPECT_EQ(store.role_codex, "duck");
    // An id without a profile is kept; only the blank role above was replaced by its default.
    EXPECT_EQ(store.role_antigravity, "x");
    EXPECT_EQ(store.partner_backend, "ollama");
    // The address is cut to 48 characters: the full alphabet and then 22 more letters, up to "v".
    EXPECT_EQ(store.partner_address, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv");
    // An incomplete file is repaired in memory and does not count as broken.
    EXPECT_EQ(testing::count_files_with_prefix(home.data_dir(), "characters.json.corrupt-"), 0);
}

TEST(CharacterStoreNormalize, Table) {
    struct Case {
        const char* backend;
        const char* expected_backend;
    };
    // Spaces are trimmed but case is not changed, so "OpenClaw" is unknown and becomes "auto",
    // while "openclaw" is kept.
    const Case cases[] = {{" ollama ", "ollama"}, {"OpenClaw", "auto"}, {"openclaw", "openclaw"}, {"", "auto"}};
    for (const auto& c : cases) {
        CharacterStore s = default_character_store_for_language("en");
        s.partner_backend = c.backend;
        normalize_character_store(s, "en");
        EXPECT_EQ(s.partner_backend, c.expected_backend) << c.backend;
    }

    // Starts from an empty store, so normalization has to supply the ids and the built-in profiles
    // itself.
    CharacterStore s;
    CharacterProfile local;
    local.id = "local-1";
    s.profiles.push_back(local);
    normalize_character_store(s, "zh-TW");
    EXPECT_EQ(s.active_avatar_id, "nova");
    EXPECT_EQ(s.role_claude, "nova");
    EXPECT_EQ(s.role_codex, "duck");
    EXPECT_EQ(s.role_antigravity, "neko");
    // The store's own profile stays first, and the seven built-in ones follow it from index 1 to
    // 7.
    ASSERT_EQ(s.profiles.size(), 8u);
    // "local-1" is no built-in id, so the profile gets the prompt meant for "custom".
    EXPECT_EQ(s.profiles[0].system_prompt, default_system_prompt("custom", "zh-TW"));
    EXPECT_EQ(s.profiles[1].id, "nova");
    EXPECT_EQ(s.profiles[7].id, "custom");
}

TEST(CharacterStoreReaders, ShapesAndLookups) {
    // Array form, short: remaining members keep their defaults.
    auto s = character_store_from_value(util::Json::parse(R"(["duck", "fox"])"));
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->active_avatar_id, "duck");
    EXPECT_EQ(s->role_claude, "fox");
    EXPECT_EQ(s->role_codex, "duck");

    // A profile without id is the default companion; unknown members are skipped.
    auto p = character_profile_from_value(util::Json::parse(R"({"nickname": "Z", "theme": {"a": [1]}})"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, "nova");
    // This reader leaves a missing prompt empty; the load, which also normalizes, fills it in.
    EXPECT_EQ(p->system_prompt, "");

    auto role = local_character_role_from_value(util::Json::parse(R"({"name": "Ada"})"));
    ASSERT_TRUE(role);
    EXPECT_EQ(*role, (LocalCharacterRole{"", "Ada", "", ""}));
    // A role has four members, so a fifth value is refused and not dropped. Unknown named members,
    // by contrast, are skipped.
    EXPECT_FALSE(local_character_role_from_value(util::Json::parse(R"(["a","b","c","d","e"])")));
    EXPECT_EQ(character_store_from_value(util::Json(3)).error().text(), "invalid type: integer `3`, expected struct CharacterStore");

    CharacterStore store = default_character_store_for_language("en");
    // The lookup is exact about case: the nickname "Nova" does not find the id "nova".
    EXPECT_EQ(find_character_profile(store.profiles, "Nova"), nullptr);
    ASSERT_NE(find_character_profile(store.profiles, "nova"), nullptr);
    store.local_roles.push_back({"local-a", "Ada", "", ""});
    store.active_local_role_id = "local-a";
    store.active_avatar_id = "duck";
    // A matching id is not enough: with "duck" as the active character no local role is active,
    // and with "nova" the same id is found.
    EXPECT_EQ(active_local_role(store), nullptr);
    store.active_avatar_id = "nova";
    ASSERT_NE(active_local_role(store), nullptr);
    EXPECT_EQ(active_local_role(store)->name, "Ada");
    store.active_local_role_id = "local-b";
    // An id without a role gives null even while "nova" is active, so callers must check before
    // using the result.
    EXPECT_EQ(active_local_role(store), nullptr);
}

TEST(CharacterStoreReaders, AgentRoleCharacterId) {
    CharacterStore store = default_character_store_for_language("en");
    // The bindings differ from the defaults nova, duck and neko, so a result shows that the store
    // was read and not a built-in id.
    store.role_claude = "fox";
    store.role_codex = "panda";
    store.role_antigravity = "bmo";
    struct Case {
        const char* agent;
        const char* id;  // null: no rule holds
    } cases[] = {
        {"claude-code", "fox"},
        {"Claude Code", "fox"},
        {"CODEX", "panda"},
        {"gpt-openai-bridge", "panda"},
        {"Antigravity", "bmo"},
        {"gemini-cli", "bmo"},
        {"claude-gemini", "fox"},  // the first rule wins
        {"codex-gemini", "panda"},
        {"cursor", nullptr},
        {"", nullptr},
        {"cla ude", nullptr},
    };
    for (const auto& c : cases) {
        const std::string* id = agent_role_character_id(store, c.agent);
        if (!c.id) {
            EXPECT_EQ(id, nullptr) << c.agent;
            // Goes on to the next row, because the null pointer must not reach the dereference
            // below.
            continue;
        }
        ASSERT_NE(id, nullptr) << c.agent;
        EXPECT_EQ(*id, c.id) << c.agent;
    }
}

TEST(CharacterStoreShared, Snapshot) {
    util::Guarded<CharacterStore> live(default_character_store_for_language("en"));
    // The snapshot is compared as a whole store, so a member left out of it would show.
    EXPECT_EQ(character_store_snapshot(live), default_character_store_for_language("en"));
}

TEST(CharacterStoreProfiles, DefaultCompanionProfile) {
    // "Duck" is not exactly a built-in id, so the nickname, greeting and voice are those of the
    // custom companion and the id is kept as given. The prompt is chosen without regard to case
    // and is the one for "duck".
    const auto duck = default_companion_profile("Duck", "zh-CN");
    EXPECT_EQ(duck.id, "Duck");
    EXPECT_EQ(duck.nickname, "我的小伙伴");
    EXPECT_EQ(duck.greeting, "很高兴认识你！随时陪伴在桌面 🌟");
    EXPECT_EQ(duck.tts_voice, "auto");
    EXPECT_EQ(duck.tts_rate, 185u);
    EXPECT_EQ(duck.system_prompt, default_system_prompt("duck", "zh-CN"));
    // An exact built-in id gives the built-in profile itself; "fox" is the fifth, at index 4.
    EXPECT_EQ(default_companion_profile("fox", "en"), builtin_character_profiles("en")[4]);
}

}  // namespace
}  // namespace vantrel::settings
