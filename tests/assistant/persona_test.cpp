// Which companion speaks, and its role preset's instruction.
#include "assistant/persona.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "settings/character_store.hpp"

namespace vantrel::assistant {
namespace {

using settings::CharacterProfile;
using settings::CharacterStore;

// Pins how a character store and an optional agent name lead to one profile: the character bound
// to the agent, else the active one, else the default companion, with an active "nova" or local
// role ahead of the bindings. The tests start from the stock English store, change the fields a
// case needs and compare whole profiles. The three roles are bound to three different characters,
// so the result tells which binding was used. The last test maps character ids to preset
// instructions and needs no store.
CharacterStore store_with(std::string active) {
    CharacterStore store = settings::default_character_store_for_language("en");
    store.active_avatar_id = std::move(active);
    store.role_claude = "duck";
    store.role_codex = "panda";
    store.role_antigravity = "bmo";
    return store;
}

// Returns a reference into the given store, so the store has to outlive it and its profiles must
// not be changed meanwhile.
const CharacterProfile& profile(const CharacterStore& store, std::string_view id) {
    const CharacterProfile* p = settings::find_character_profile(store.profiles, id);
    EXPECT_NE(p, nullptr) << id;
    return *p;
}

TEST(PersonaForAgent, PicksTheBoundCharacter) {
    struct Case {
        const char* active;
        std::optional<std::string_view> agent;
        const char* role_claude;
        const char* expected_id;
    };
    // The names are matched by part: "gpt-openai-bridge" does not contain "codex" and still gets
    // panda, the character bound to role_codex. An agent that fits no rule, such as "cursor", and
    // an empty name both leave the active character in place.
    const Case cases[] = {
        {"fox", std::nullopt, "duck", "fox"},
        {"fox", "claude-code", "duck", "duck"},
        {"fox", "Claude Code", "missing", "fox"},   // bound character missing: the active one
        {"fox", "gpt-openai-bridge", "duck", "panda"},
        {"fox", "claude-gemini", "duck", "duck"},   // the first rule wins
        {"fox", "Antigravity", "duck", "bmo"},
        {"fox", "cursor", "duck", "fox"},
        {"fox", "", "duck", "fox"},
        // While "nova" is active it speaks for every agent.
        {"nova", "codex", "duck", "nova"},
    };
    for (const auto& c : cases) {
        CharacterStore store = store_with(c.active);
        // Overwrites the "duck" from store_with, which lets one row bind a character that does not
        // exist.
        store.role_claude = c.role_claude;
        // Compares the whole profile, so a right id with fields from another character fails too.
        EXPECT_EQ(persona_for_agent(store, c.agent), profile(store, c.expected_id))
            << c.active << " / " << c.agent.value_or("(none)");
    }
}

TEST(PersonaForAgent, ActiveLocalRoleSpeaksAsNova) {
    CharacterStore store = store_with("nova");
    store.local_roles.push_back({"local-mia", "Mia", "Cheerful and curious", "Short sentences"});
    store.active_local_role_id = "local-mia";

    // Only id, nickname and prompt come from the role; the rest must stay as nova has it.
    CharacterProfile expected = profile(store, "nova");
    expected.id = "local-mia";
    expected.nickname = "Mia";
    // The role's name, personality and style each become one labelled line, with no line break at
    // the end.
    expected.system_prompt = "Your name is Mia.\nPersonality: Cheerful and curious\nSpeaking style: Short sentences";
    EXPECT_EQ(persona_for_agent(store, "claude-code"), expected);  // role_claude is not consulted
    EXPECT_EQ(persona_for_agent(store), expected);

    // No nova profile: the default companion carries the role.
    std::erase_if(store.profiles, [](const CharacterProfile& p) { return p.id == "nova"; });
    CharacterProfile on_default = settings::default_companion_character();
    on_default.id = "local-mia";
    on_default.nickname = "Mia";
    on_default.system_prompt = expected.system_prompt;
    // "codex" is bound to panda, which still exists, yet the role wins: losing the nova profile
    // does not bring the agent bindings back.
    EXPECT_EQ(persona_for_agent(store, "codex"), on_default);

    // A role id that names no role: plain nova.
    store = store_with("nova");
    store.local_roles.push_back({"local-mia", "Mia", "", ""});
    // One role exists, but the id points elsewhere. It must not be picked merely because it is the
    // only one.
    store.active_local_role_id = "local-other";
    // "claude" would give duck if fox were active; nova keeps speaking even without a valid role.
    EXPECT_EQ(persona_for_agent(store, "claude"), profile(store, "nova"));
}

TEST(PersonaForAgent, FallsBackToTheDefaultCompanion) {
    CharacterStore store = store_with("fox");
    // With no profiles at all, neither the active id nor a bound one can be found, so both calls
    // end at the last resort.
    store.profiles.clear();
    EXPECT_EQ(persona_for_agent(store), settings::default_companion_character());
    EXPECT_EQ(persona_for_agent(store, "codex"), settings::default_companion_character());

    store = store_with("ghost");  // neither the bound nor the active character exists
    // Unlike the emptied store above, this one has its profiles, but both lookups miss: "phantom"
    // for the binding, then "ghost" for the active character.
    store.role_codex = "phantom";
    EXPECT_EQ(persona_for_agent(store, "codex"), settings::default_companion_character());
}

TEST(RolePresetInstruction, ByPresetKeyOfTheCharacter) {
    struct Case {
        const char* character_id;
        std::optional<std::string_view> instruction;
    };
    // duck and pixel_duck share one text because the lookup goes through the character's preset
    // key. An id without a matching preset gives nullopt, which is not the same as an empty
    // instruction.
    const Case cases[] = {
        {"duck", "Act as a concise technical specialist. Lead with the technical decision or tradeoff."},
        {"fox", "Use light, respectful humor while keeping the important answer clear."},
        {"bmo", "Act as a concise secretary. Distinguish what is complete from the user's next action."},
        {"panda", "Act as a direct, constructive mentor. Identify the specific problem and the next correction."},
        {"neko", "Act as a supportive companion. Acknowledge frustration and suggest one manageable next step."},
        {"pixel_duck", "Act as a concise technical specialist. Lead with the technical decision or tradeoff."},
        {"nova", std::nullopt},    // key "local"
        {"custom", std::nullopt},  // key "xiaozhi-assistant"
        {"local-mia", std::nullopt},
        {"", std::nullopt},
    };
    // Just the id is passed, so a local role such as "local-mia" is unknown here even when a store
    // defines it.
    for (const auto& c : cases) EXPECT_EQ(role_preset_instruction(c.character_id), c.instruction) << c.character_id;
}

}  // namespace
}  // namespace vantrel::assistant
