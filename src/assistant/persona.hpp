#pragma once
// The companion character that speaks an assistant answer, optionally for a
// named coding agent, and the behaviour sentence its role preset adds to the
// brain's prompt.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "settings/character_store.hpp"

namespace vantrel::assistant {

struct RolePresetInstruction {
    std::string_view key;
    std::string_view instruction;
};

// Every other preset key ("local", "xiaozhi-assistant") has no instruction.
inline constexpr std::array<RolePresetInstruction, 5> role_preset_instructions = {{
    {"geek", "Act as a concise technical specialist. Lead with the technical decision or tradeoff."},
    {"prankster", "Use light, respectful humor while keeping the important answer clear."},
    {"secretary", "Act as a concise secretary. Distinguish what is complete from the user's next action."},
    {"mentor", "Act as a direct, constructive mentor. Identify the specific problem and the next correction."},
    {"healer", "Act as a supportive companion. Acknowledge frustration and suggest one manageable next step."},
}};

// Always a profile. While "nova" is active it speaks for every agent, with
// the active local role's id, name and composed prompt when there is one;
// otherwise the character bound to the agent (settings::agent_role_character_id),
// else the active one, else the default companion.
settings::CharacterProfile persona_for_agent(const settings::CharacterStore& store,
                                             std::optional<std::string_view> agent = std::nullopt);

// The instruction of the character's role preset (settings::persona_key_for_avatar).
std::optional<std::string_view> role_preset_instruction(std::string_view character_id);

}  // namespace vantrel::assistant
