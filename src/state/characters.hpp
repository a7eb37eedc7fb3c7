#pragma once
// Changes of the character store: add or change a local role, make a local
// role (or none) the active one, replace the whole store. Each gives the
// resulting store, or fails with one plain message text and changes nothing.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/event_sink.hpp"
#include "settings/character_store.hpp"
#include "settings/device_config.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {

struct AppState;

// Limits of a local role's texts, in UTF-8 bytes.
inline constexpr std::size_t kLocalRoleNameMaxBytes = 47;
inline constexpr std::size_t kLocalRolePersonalityMaxBytes = 800;
inline constexpr std::size_t kLocalRoleSpeakingStyleMaxBytes = 400;

// Bounds of a store given to `save_character_store`. The page sends the
// seven built-in companions and a custom one, an 88x88 avatar (a few tens of
// KB as Base64) and texts of a few KB; the bounds are far above that and stop
// a small request from growing into a huge store (each profile read takes the
// default companion's members).
inline constexpr std::size_t kMaxCharacterProfiles = 64;
inline constexpr std::size_t kMaxProfileSkills = 256;
// Each text member of the store, a profile or a local role, and each skill.
inline constexpr std::size_t kMaxCharacterTextBytes = 64u * 1024u;
// Each of a profile's `custom_png_b64` and `custom_rle_b64`.
inline constexpr std::size_t kMaxCharacterPictureBytes = 1024u * 1024u;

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
// replaced, or neither. characters.json is written before device_config.json,
// under a marker, so a crash between them is finished by the next start
// (settings/role_activation.hpp). Errors: "Local role was not found", and the
// texts of the file writers.
Result<settings::CharacterStore> activate_local_role(AppState& state, const platform::EventSink& app,
                                                     const std::optional<std::string>& role_id);

// The file steps of an activation, in their order; a test replaces one to
// make it fail, or to stop there as a crash would.
struct RoleActivationFiles {
    RoleActivationFiles();
    std::function<Status(const std::optional<std::string>&)> write_marker;
    std::function<Status(const settings::CharacterStore&)> write_characters;
    std::function<Status(const settings::DeviceConfigV1&)> write_device_config;
    std::function<void()> remove_marker;
};
Result<settings::CharacterStore> activate_local_role(AppState& state, const platform::EventSink& app,
                                                     const std::optional<std::string>& role_id,
                                                     const RoleActivationFiles& files);

// The bounds above. Errors: "A character store holds at most 64 profiles,
// not <n>", "A profile holds at most 256 skills, not <n>", and
// "<owner> member `<name>` exceeds <limit> bytes (<n>)" with the owner "The
// store's", "A profile's" or "A local role's".
Status check_character_store_bounds(const settings::CharacterStore& store);

// The `store` argument of `save_character_store`: the profiles are counted
// before they are read, then the record is read and its bounds checked.
Result<settings::CharacterStore> character_store_from_request(const util::Json& value);

// Checks the bounds, normalises the store for the system language and
// replaces the live one; nothing changes on an error. Errors: the bounds'
// texts and the file writer's texts.
Result<settings::CharacterStore> save_character_store(AppState& state, const platform::EventSink& app,
                                                      settings::CharacterStore store);

}  // namespace vantrel::state
