#pragma once
// The voice a coding agent's news is spoken in: that of the character bound
// to the agent.
#include <string_view>

#include "settings/character_store.hpp"
#include "settings/desktop_settings.hpp"

namespace vantrel::settings {

// A copy of `settings` with the voice (when not blank) and the rate (when
// within 90..=320) of the character bound to `agent`
// (agent_role_character_id); for any other agent the fallback character when
// the id is not blank, else the active one. A missing character falls back
// to the active one; when that is missing too, the settings unchanged.
DesktopSettings role_for_agent(DesktopSettings settings, const CharacterStore& store, std::string_view agent,
                               std::string_view fallback_id);

}  // namespace vantrel::settings
