/*
 * Checks and applies changes to the character store, then announces the result. Each saving
 * function writes the next store to disk inside the writer callback of state.characters and
 * assigns the live record after the write succeeded; the event goes out once that callback has
 * returned. Activating a role also changes the clock configuration, so it nests the device_config
 * writer inside the characters writer and brackets the two files with a marker. A store that
 * arrives as JSON is counted, read and bounded by character_store_from_request before it can be
 * saved.
 */
#include "state/characters.hpp"

#include <algorithm>

#include "state/app_state.hpp"
#include "state/events.hpp"
#include "settings/role_activation.hpp"
#include "util/text.hpp"

namespace vantrel::state {
namespace {

using settings::CharacterStore;
using settings::DeviceConfigV1;
using settings::LocalCharacterRole;

bool is_hex_or_hyphen(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

// Checks length and alphabet, not where the hyphens stand. The length test comes first, 6 + 36 =
// 42 bytes, so the iterator past the prefix stays in range for the scan.
bool is_local_role_id(std::string_view id) {
    constexpr std::string_view prefix = "local-";
    if (id.size() != prefix.size() + 36 || !id.starts_with(prefix)) return false;
    return std::all_of(id.begin() + prefix.size(), id.end(), is_hex_or_hyphen);
}

CharacterStore get_character_store(const AppState& state) { return settings::character_store_snapshot(state.characters); }

Result<CharacterStore> save_local_role(AppState& state, const platform::EventSink& app, LocalCharacterRole role) {
    if (!is_local_role_id(role.id)) return make_error("Invalid local role ID");
    // A line break turns into a space, so the words on either side stay apart: "Ann\r\nLee"
    // becomes "Ann  Lee" with two spaces.
    std::replace_if(role.name.begin(), role.name.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    role.name = util::trim_to_max_bytes(role.name, kLocalRoleNameMaxBytes);
    // Tested after trimming, so it judges the name as it would be stored. The two texts below may
    // be empty; they are trimmed to their limits, not refused.
    if (role.name.empty()) return make_error("A local role needs a name");
    role.personality = util::trim_to_max_bytes(role.personality, kLocalRolePersonalityMaxBytes);
    role.speaking_style = util::trim_to_max_bytes(role.speaking_style, kLocalRoleSpeakingStyleMaxBytes);

    // `live` is the changer's copy of the current store (util::Guarded);
    // it is swapped in after this returns, changed only when the file was written.
    auto saved = state.characters.write([&](CharacterStore& live) -> Result<CharacterStore> {
        CharacterStore copy = settings::clone_character_store(live);
        auto same = std::find_if(copy.local_roles.begin(), copy.local_roles.end(),
                                 [&](const LocalCharacterRole& r) { return r.id == role.id; });
        // Replacing in place keeps the role's position in the list; a new id goes to the end.
        if (same != copy.local_roles.end()) *same = role;
        else copy.local_roles.push_back(role);
        VANTREL_TRY_STATUS(settings::write_character_store_file(copy));
        live = copy;
        return copy;
    });
    if (saved) (void)emit_characters_changed(app, *saved);
    return saved;
}

// Every step starts with its settings function, so a test can replace one member and keep the
// others real. An empty std::function would throw when called.
RoleActivationFiles::RoleActivationFiles()
    : write_marker(settings::write_role_activation_marker),
      write_characters([](const CharacterStore& s) { return settings::write_character_store_file(s); }),
      write_device_config([](const DeviceConfigV1& c) { return settings::save_device_config_file(c); }),
      remove_marker(settings::remove_role_activation_marker) {}

Result<CharacterStore> activate_local_role(AppState& state, const platform::EventSink& app,
                                           const std::optional<std::string>& role_id) {
    return activate_local_role(state, app, role_id, RoleActivationFiles{});
}

Result<CharacterStore> activate_local_role(AppState& state, const platform::EventSink& app,
                                           const std::optional<std::string>& role_id, const RoleActivationFiles& files) {
    struct Activated {
        CharacterStore store;
        DeviceConfigV1 config;
    };
    // Lock order: characters, then device_config; both writer mutexes are held
    // through the file writes so the two files and records change together or
    // not at all. `live_store` is the changer's copy, swapped in afterwards and
    // changed only on success.
    auto done = state.characters.write([&](CharacterStore& live_store) -> Result<Activated> {
        // No id means no active role, which needs no lookup. A given id is checked before any file
        // is touched, and inside the writer, so the role can't vanish before it is made active.
        if (role_id) {
            const bool known = std::any_of(live_store.local_roles.begin(), live_store.local_roles.end(),
                                           [&](const LocalCharacterRole& r) { return r.id == *role_id; });
            if (!known) return make_error("Local role was not found");
        }
        CharacterStore s = settings::clone_character_store(live_store);
        s.active_avatar_id = "nova";
        s.active_local_role_id = role_id;
        auto config = state.device_config.commit_with_files([&](const DeviceConfigV1& live_config) -> Result<DeviceConfigV1> {
            // The persona is derived from s, which already has the new role active, not from
            // live_store, which still has the old choice.
            DeviceConfigV1 c = settings::apply_role_activation_persona(settings::clone_device_config(live_config), s);

            // The order a crash can't split (settings/role_activation.hpp):
            // marker, characters.json, device_config.json, marker removed. A
            // start after a crash finishes device_config.json from the store.
            VANTREL_TRY_STATUS(files.write_marker(role_id));
            // On failure here device_config.json is still untouched, so the marker is taken away
            // and the next start finds no activation to finish.
            if (auto written = files.write_characters(s); !written) {
                files.remove_marker();
                return std::move(written).error();
            }
            if (auto written = files.write_device_config(c); !written) {
                // Undo characters.json. When that fails too the marker stays,
                // and the next start finishes the activation instead.
                if (files.write_characters(live_store)) files.remove_marker();
                return std::move(written).error();
            }
            files.remove_marker();
            return c;
        });
        if (!config) return std::move(config).error();
        // Copied before the return below moves s out; the other order would store a moved-from
        // record.
        live_store = s;
        return Activated{std::move(s), std::move(*config)};
    });
    if (!done) return std::move(done).error();
    (void)emit_characters_changed(app, done->store);
    (void)emit_device_config(app, done->config);
    return std::move(done->store);
}

namespace {

// Shared by the count of the raw request and the check of the read store, so both refuse with the
// same text.
Error too_many_profiles(std::size_t count) {
    return make_error("A character store holds at most " + std::to_string(kMaxCharacterProfiles) + " profiles, not " +
                      std::to_string(count));
}

// The limit itself is allowed: with 65536 a text of 65536 bytes passes, and one of 65537 gives "A
// profile's member `greeting` exceeds 65536 bytes (65537)".
Status check_size(std::string_view owner, std::string_view member, std::size_t size, std::size_t limit) {
    if (size <= limit) return {};
    return make_error(std::string(owner) + " member `" + std::string(member) + "` exceeds " + std::to_string(limit) +
                      " bytes (" + std::to_string(size) + ")");
}

Status check_text(std::string_view owner, std::string_view member, const std::string& text) {
    return check_size(owner, member, text.size(), kMaxCharacterTextBytes);
}

// The size is that of the Base64 text, not of the decoded picture. A missing picture counts as 0
// bytes and passes.
Status check_picture(std::string_view member, const std::optional<std::string>& b64) {
    return check_size("A profile's", member, b64 ? b64->size() : 0, kMaxCharacterPictureBytes);
}

}  // namespace

Status check_character_store_bounds(const CharacterStore& store) {
    if (store.profiles.size() > kMaxCharacterProfiles) return too_many_profiles(store.profiles.size());
    constexpr std::string_view kStore = "The store's";
    VANTREL_TRY_STATUS(check_text(kStore, "active_avatar_id", store.active_avatar_id));
    VANTREL_TRY_STATUS(check_text(kStore, "role_claude", store.role_claude));
    VANTREL_TRY_STATUS(check_text(kStore, "role_codex", store.role_codex));
    VANTREL_TRY_STATUS(check_text(kStore, "role_antigravity", store.role_antigravity));
    VANTREL_TRY_STATUS(check_text(kStore, "partner_address", store.partner_address));
    VANTREL_TRY_STATUS(check_text(kStore, "partner_backend", store.partner_backend));
    VANTREL_TRY_STATUS(check_text(kStore, "active_local_role_id", store.active_local_role_id.value_or("")));
    constexpr std::string_view kProfile = "A profile's";
    for (const auto& p : store.profiles) {
        VANTREL_TRY_STATUS(check_text(kProfile, "id", p.id));
        VANTREL_TRY_STATUS(check_text(kProfile, "nickname", p.nickname));
        VANTREL_TRY_STATUS(check_text(kProfile, "greeting", p.greeting));
        VANTREL_TRY_STATUS(check_text(kProfile, "tts_voice", p.tts_voice));
        VANTREL_TRY_STATUS(check_picture("custom_png_b64", p.custom_png_b64));
        VANTREL_TRY_STATUS(check_picture("custom_rle_b64", p.custom_rle_b64));
        VANTREL_TRY_STATUS(check_text(kProfile, "system_prompt", p.system_prompt));
        // Counted before the loop below, so an overlong list is refused without looking at its
        // skills. A skill that is too long is reported under the member name skills, without its
        // position.
        if (p.skills.size() > kMaxProfileSkills)
            return make_error("A profile holds at most " + std::to_string(kMaxProfileSkills) + " skills, not " +
                              std::to_string(p.skills.size()));
        for (const auto& skill : p.skills) VANTREL_TRY_STATUS(check_text(kProfile, "skills", skill));
    }
    constexpr std::string_view kRole = "A local role's";
    for (const auto& r : store.local_roles) {
        // Local roles get the general bound of 65536 bytes here; the tighter limits of 47, 800 and
        // 400 bytes are applied by save_local_role.
        VANTREL_TRY_STATUS(check_text(kRole, "id", r.id));
        VANTREL_TRY_STATUS(check_text(kRole, "name", r.name));
        VANTREL_TRY_STATUS(check_text(kRole, "personality", r.personality));
        VANTREL_TRY_STATUS(check_text(kRole, "speaking_style", r.speaking_style));
    }
    return {};
}

Result<CharacterStore> character_store_from_request(const util::Json& value) {
    // Counted before reading: every profile read takes the default companion's
    // members, so a long list of "{}" would grow a small request a hundredfold.
    const util::Json* profiles = nullptr;
    if (value.is_object()) {
        if (auto it = value.find("profiles"); it != value.end()) profiles = &*it;
    } else if (value.is_array() && value.size() > 4) {
        // In the array form members go by position and the profiles sit at index 4; an array of
        // four or fewer elements has none to count.
        profiles = &value[4];
    }
    // Profiles that are missing or not an array pass here and are left to the reader below.
    if (profiles && profiles->is_array() && profiles->size() > kMaxCharacterProfiles)
        return too_many_profiles(profiles->size());
    VANTREL_TRY(CharacterStore store, settings::character_store_from_value(value));
    VANTREL_TRY_STATUS(check_character_store_bounds(store));
    return store;
}

Result<CharacterStore> save_character_store(AppState& state, const platform::EventSink& app, CharacterStore store) {
    VANTREL_TRY_STATUS(check_character_store_bounds(store));
    settings::normalize_character_store_for_system_language(store);
    // The writer mutex is taken before the file write, so two concurrent
    // saves can't leave the file with one store and the live record with the
    // other; readers keep reading the old store meanwhile.
    auto saved = state.characters.write([&](CharacterStore& live) -> Status {
        VANTREL_TRY_STATUS(settings::write_character_store_file(store));
        // A clone, because store is still needed for the announcement and as the return value,
        // which is the normalised record rather than the one passed in.
        live = settings::clone_character_store(store);
        return {};
    });
    if (!saved) return std::move(saved).error();
    (void)emit_characters_changed(app, store);
    return store;
}

}  // namespace vantrel::state
