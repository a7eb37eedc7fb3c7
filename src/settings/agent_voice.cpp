/*
 * Looks up a profile for the agent and overlays its voice and rate on a by-value copy, so the
 * caller's settings keep their values.
 */
#include "settings/agent_voice.hpp"

#include "util/text.hpp"

namespace vantrel::settings {

DesktopSettings role_for_agent(DesktopSettings settings, const CharacterStore& store, std::string_view agent,
                               std::string_view fallback_id) {
    std::string_view id;
    if (const std::string* bound = agent_role_character_id(store, agent)) id = *bound;
    else if (!util::trim_unicode(fallback_id).empty()) id = fallback_id;
    else id = store.active_avatar_id;
    const CharacterProfile* character = find_character_profile(store.profiles, id);
    // A bound id that names no profile lands here too, without trying `fallback_id`.
    if (!character) character = find_character_profile(store.profiles, store.active_avatar_id);
    if (!character) return settings;
    if (!util::trim_unicode(character->tts_voice).empty()) settings.tts_voice = character->tts_voice;
    // Both ends count: 320 is taken, while 321 or 0 keeps the current rate.
    if (character->tts_rate >= 90 && character->tts_rate <= 320) settings.tts_rate = character->tts_rate;
    return settings;
}

}  // namespace vantrel::settings
