/*
 * Carries a role activation across a crash with a small JSON marker stored in the data directory.
 * The writing side records the chosen role id, or null for no role; at start-up the marker is read
 * back and compared with the loaded character store. Only on a match is the clock persona computed
 * again and saved if it differs. The persona computation is shared by both paths, so a finished
 * activation gives the same result as an uninterrupted one.
 */
#include "settings/role_activation.hpp"

#include <unistd.h>

#include "settings/paths.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace vantrel::settings {
namespace {

// The marker holds one short id; anything longer is not ours.
constexpr std::size_t kMaxMarkerBytes = 4096;
constexpr std::string_view kMarkerMember = "active_local_role_id";

// An empty role_id is a valid marker that names "no local role"; a marker that cannot be read is
// an error instead.
struct Marker {
    std::optional<std::string> role_id;
};

// The member must be present even when its value is null, so an unrelated JSON object such as {}
// is refused rather than taken as "no role".
Result<Marker> read_marker(const std::filesystem::path& path) {
    VANTREL_TRY(std::string text, util::read_file_bounded(path, kMaxMarkerBytes));
    VANTREL_TRY(util::Json value, util::parse_json_strict(text));
    if (!value.is_object() || !value.contains(kMarkerMember)) return make_error("not an activation marker");
    const util::Json& id = value[std::string(kMarkerMember)];
    if (id.is_null()) return Marker{};
    VANTREL_TRY(std::string role_id, util::read_json_string(id));
    return Marker{std::move(role_id)};
}

// A store still holding "r0" does not match a marker for "r1". Matching ids are not enough either:
// a named role must also be found in the store, since its name is needed for the persona.
bool store_is_activated(const CharacterStore& store, const Marker& marker) {
    if (store.active_avatar_id != "nova" || store.active_local_role_id != marker.role_id) return false;
    return !marker.role_id || active_local_role(store) != nullptr;
}

}  // namespace

DeviceConfigV1 apply_role_activation_persona(DeviceConfigV1 config, const CharacterStore& store) {
    // Clearing matters when neither branch below finds a name: the former avatar's custom name
    // would otherwise stay on "nova".
    if (config.persona.avatar_id != "nova") {
        config.persona.avatar_id = "nova";
        config.persona.custom_name.clear();
    }
    if (const LocalCharacterRole* active = active_local_role(store)) {
        config.persona.custom_name = active->name;
    } else if (const CharacterProfile* nova = find_character_profile(store.profiles, "nova")) {
        config.persona.custom_name = nova->nickname;
    }
    return apply_device_config(std::move(config));
}

std::filesystem::path role_activation_marker_path() { return app_data_dir() / kRoleActivationMarkerFileName; }

Status write_role_activation_marker(const std::optional<std::string>& role_id) {
    const auto path = role_activation_marker_path();
    if (auto st = util::ensure_private_dir(path.parent_path()); !st)
        return make_error("Failed creating " + path.parent_path().string() + ": " + st.error().text());
    util::OrderedJson marker = util::OrderedJson::object();
    marker[std::string(kMarkerMember)] = role_id ? util::OrderedJson(*role_id) : util::OrderedJson(nullptr);
    if (auto st = util::write_file_atomic(path, util::dump_json(marker) + "\n", 0600); !st)
        return make_error("Failed to write " + std::string(kRoleActivationMarkerFileName) + ": " + st.error().text());
    return {};
}

void remove_role_activation_marker() { ::unlink(role_activation_marker_path().c_str()); }

DeviceConfigV1 finish_interrupted_role_activation(const CharacterStore& store, DeviceConfigV1 config) {
    const auto path = role_activation_marker_path();
    auto marker = read_marker(path);
    if (!marker) {
        // Having no marker is the normal start. Any other read failure means the marker cannot be
        // used, so it is deleted rather than met again at each start.
        if (marker.error().code() != util::kFileNotFound) remove_role_activation_marker();
        return config;
    }
    // A store that is not the one the marker names: the crash came before
    // characters.json was written, and both files are still the old ones.
    if (store_is_activated(store, *marker)) {
        // Works on a copy, so the comparison below can skip the disk write when the crash came
        // after the configuration was saved.
        DeviceConfigV1 finished = apply_role_activation_persona(config, store);
        if (finished != config) {
            if (!save_device_config_file(finished)) return finished;  // the marker stays for the next start
            config = std::move(finished);
        }
    }
    remove_role_activation_marker();
    return config;
}

}  // namespace vantrel::settings
