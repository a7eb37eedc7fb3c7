// role_for_agent: which character speaks for an agent, the fallbacks, and
// which of its voice settings are taken.
#include "settings/agent_voice.hpp"

#include <gtest/gtest.h>

namespace vantrel::settings {
namespace {

// Sets the three members that decide which voice and rate a test sees; the rest stay at their
// defaults.
CharacterProfile character(std::string id, std::string voice, std::uint32_t rate) {
    CharacterProfile p;
    p.id = std::move(id);
    p.tts_voice = std::move(voice);
    p.tts_rate = rate;
    return p;
}

// The role bindings lead to profiles with different voices, so the voice in a result tells which
// binding was followed. The rates 89, 90, 320 and 321 lie on both sides of the accepted range's
// two ends.
CharacterStore store() {
    CharacterStore s;
    s.active_avatar_id = "active";
    s.role_claude = "c";
    s.role_codex = "x";
    s.role_antigravity = "g";
    s.profiles = {character("active", "v-active", 100), character("c", "v-claude", 150),
                  character("x", "v-codex", 160),        character("g", "v-gemini", 170),
                  character("fb", "v-fallback", 180),    character("blank", "  ", 89),
                  character("r90", "v90", 90),           character("r320", "v320", 320),
                  character("r321", "v321", 321)};
    return s;
}

TEST(RoleForAgent, CharacterVoiceAndRate) {
    DesktopSettings base;
    base.tts_voice = "v-settings";
    base.tts_rate = 185;
    struct Case {
        std::string agent, fallback;
        std::string voice;
        std::uint32_t rate;
    };
    // An agent with a binding ignores the fallback id: "openai" with "fb" still gives "v-codex".
    // "cursor" has no binding, so its fallback id is looked up, and a blank or unknown id leads to
    // the active character. Voice and rate are taken separately: "r321" supplies "v321" while the
    // rate stays at the base value 185.
    const Case cases[] = {
        {"Claude-Code", "fb", "v-claude", 150},
        {"openai", "fb", "v-codex", 160},
        {"codex-cli", "", "v-codex", 160},
        {"gemini", "fb", "v-gemini", 170},
        {"ANTIGRAVITY", "fb", "v-gemini", 170},
        {"cursor", "fb", "v-fallback", 180},
        {"cursor", "  ", "v-active", 100},
        {"cursor", "missing", "v-active", 100},
        {"cursor", "blank", "v-settings", 185},  // blank voice not copied, rate 89 ignored
        {"cursor", "r90", "v90", 90},
        {"cursor", "r320", "v320", 320},
        {"cursor", "r321", "v321", 185},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent + "/" + c.fallback);
        const DesktopSettings out = role_for_agent(base, store(), c.agent, c.fallback);
        EXPECT_EQ(out.tts_voice, c.voice);
        EXPECT_EQ(out.tts_rate, c.rate);
    }
    // The bound character missing: the active one; that missing too: unchanged.
    CharacterStore s = store();
    // No profile has this id, and "fb" is still not consulted, because the fallback id serves
    // agents without a binding.
    s.role_claude = "gone";
    EXPECT_EQ(role_for_agent(base, s, "claude", "fb").tts_voice, "v-active");
    s.active_avatar_id = "gone too";
    const DesktopSettings same = role_for_agent(base, s, "claude", "fb");
    EXPECT_EQ(same, base);
}

}  // namespace
}  // namespace vantrel::settings
