/*
 * Chooses the character profile that voices an answer and looks up the prompt sentence that goes
 * with a character. The choice falls through the character store step by step and ends at a
 * built-in companion, so it always yields a profile, while the sentence lookup may yield nothing.
 * Neither changes the store.
 */
#include "assistant/persona.hpp"

#include "settings/builtin_companions.hpp"

namespace vantrel::assistant {

settings::CharacterProfile persona_for_agent(const settings::CharacterStore& store,
                                             std::optional<std::string_view> agent) {
    using settings::find_character_profile;
    if (store.active_avatar_id == "nova") {
        const settings::CharacterProfile* nova = find_character_profile(store.profiles, "nova");
        // A copy, since an active role overwrites its id, name and prompt; the other fields stay
        // as they were.
        settings::CharacterProfile persona = nova ? *nova : settings::default_companion_character();
        if (const settings::LocalCharacterRole* role = settings::active_local_role(store)) {
            persona.id = role->id;
            persona.nickname = role->name;
            persona.system_prompt = "Your name is " + role->name + ".\nPersonality: " + role->personality +
                                    "\nSpeaking style: " + role->speaking_style;
        }
        return persona;
    }
    const std::string* id = agent ? settings::agent_role_character_id(store, *agent) : nullptr;
    // No agent given, or one without a bound character: the active avatar is used.
    if (!id) id = &store.active_avatar_id;
    if (const settings::CharacterProfile* p = find_character_profile(store.profiles, *id)) return *p;
    // Matters when an agent is bound to a character that has no profile: the active one then
    // speaks instead.
    if (const settings::CharacterProfile* p = find_character_profile(store.profiles, store.active_avatar_id)) return *p;
    return settings::default_companion_character();
}

std::optional<std::string_view> role_preset_instruction(std::string_view character_id) {
    const std::string key = settings::persona_key_for_avatar(character_id);
    for (const auto& preset : role_preset_instructions)
        if (preset.key == key) return preset.instruction;
    return std::nullopt;
}

}  // namespace vantrel::assistant
