#pragma once
// Activating a local role (or none) changes two files, characters.json and
// device_config.json, which a crash must not leave disagreeing. The steps:
// a marker naming the activation is written, then characters.json, then
// device_config.json, and the marker is removed. A start that finds the
// marker with characters.json already activated finishes the clock persona
// in device_config.json; otherwise it drops the marker. The start never
// writes characters.json.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/character_store.hpp"
#include "settings/device_config.hpp"
#include "util/result.hpp"

namespace vantrel::settings {

inline constexpr std::string_view kRoleActivationMarkerFileName = "role_activation.pending";

// The clock configuration after activating the store's active local role (or
// none): the persona's avatar becomes "nova" (a different avatar's custom
// name is dropped) and its custom name the role's name, else the nickname of
// the store's "nova" profile; then normalised.
DeviceConfigV1 apply_role_activation_persona(DeviceConfigV1 config, const CharacterStore& store);

// app_data_dir() / "role_activation.pending".
std::filesystem::path role_activation_marker_path();
// Writes the marker atomically (0600). Errors: "Failed creating <dir>: <err>",
// "Failed to write role_activation.pending: <err>".
Status write_role_activation_marker(const std::optional<std::string>& role_id);
void remove_role_activation_marker();

// Start-up, after both records are loaded: when a marker is there and the
// store is the one it names ("nova" with that role, or with none), the
// persona is finished and device_config.json written (the marker stays when
// that write fails, for the next start); then the marker is removed. Gives
// the configuration to use.
DeviceConfigV1 finish_interrupted_role_activation(const CharacterStore& store, DeviceConfigV1 config);

}  // namespace vantrel::settings
