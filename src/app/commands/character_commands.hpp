#pragma once
// The four commands of the character store: read it, add or change a local
// role, make a local role (or none) the active one, replace the whole store.
// They answer with the resulting store, or fail with one plain message text.
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "platform/event_sink.hpp"
#include "settings/character_store.hpp"
#include "util/result.hpp"

namespace vantrel::app {
struct AppState;
}

namespace vantrel::app::commands {

// Limits of a local role's texts, in UTF-8 bytes.
inline constexpr std::size_t kLocalRoleNameMaxBytes = 47;
inline constexpr std::size_t kLocalRolePersonalityMaxBytes = 800;
inline constexpr std::size_t kLocalRoleSpeakingStyleMaxBytes = 400;

// "local-" and 36 bytes of ASCII hex digits or "-", 42 bytes in all.
bool is_local_role_id(std::string_view id);

settings::CharacterStore get_character_store(const AppState& state);

// Adds the role, or replaces the one with the same id in place. Errors:
// "Invalid local role ID", "A local role needs a name", and the file
// writer's texts.
Result<settings::CharacterStore> save_local_role(AppState& state, const platform::EventSink& app,
                                                 settings::LocalCharacterRole role);

// Makes the role (none when absent) active with the "nova" companion and
// names the clock persona after it; both files are written and both records
// replaced, or neither. Errors: "Local role was not found", and the texts of
// the two file writers.
Result<settings::CharacterStore> activate_local_role(AppState& state, const platform::EventSink& app,
                                                     const std::optional<std::string>& role_id);

// Normalises the store for the system language and replaces the live one.
// Errors: the file writer's texts.
Result<settings::CharacterStore> save_character_store(AppState& state, const platform::EventSink& app,
                                                      settings::CharacterStore store);

// The command's answer: the store's compact form, or the message.
CommandOutcome character_store_reply(Result<settings::CharacterStore> result);

void register_character_commands(CommandTable& table);

}  // namespace vantrel::app::commands
