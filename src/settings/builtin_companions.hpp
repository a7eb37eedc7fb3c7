#pragma once
// The seven companions the application ships: their texts in the three UI
// languages, voices, prompts, persona keys and clock display names.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "settings/character_store.hpp"

namespace vantrel::settings {

// The built-in order; every list of built-in profiles follows it.
inline constexpr std::array<std::string_view, 7> kBuiltinCompanionIds = {"nova", "duck", "neko", "bmo",
                                                                         "fox",  "panda", "custom"};
// The product's default pet name; counts as a built-in name.
inline constexpr std::string_view kDefaultPetName = "Vantrel Spark";

// The seven built-in profiles in the UI language of `language`.
std::vector<CharacterProfile> builtin_character_profiles(std::string_view language);
std::string default_system_prompt(std::string_view avatar_id, std::string_view language);
std::vector<std::string> default_companion_skills();

// Maps any text to a built-in id; older ids to their successors, the rest
// to "nova".
std::string normalize_avatar_id(std::string_view text);
std::string persona_key_for_avatar(std::string_view avatar_id);
// Name of the companion in one of the eight clock languages.
std::string avatar_display_name(std::string_view avatar_id, std::string_view language);
// True when a pet name is blank, the default pet name or a built-in name.
bool is_default_avatar_name(std::string_view name);

// Switches profiles that still carry built-in texts (and built-in or blank
// prompts) to `language`. Gives true when anything changed.
bool relocalize_builtin_profiles(std::vector<CharacterProfile>& profiles, std::string_view language);

}  // namespace vantrel::settings
