/*
 * Reads and changes the character store, and with it the clock persona when a role is activated.
 * Each change follows one pattern: check the input, take the write lock, write the file, replace
 * the live record, and announce the result after the lock is released. A failed write therefore
 * leaves the live record as it was and sends no event. Activation spans two records and two files,
 * so it nests the locks and undoes the first file if the second fails. The registered commands
 * decode arguments and pass results to `character_store_reply`.
 */
#include "app/commands/character_commands.hpp"

#include <algorithm>

#include "app/app_state.hpp"
#include "app/events.hpp"
#include "util/text.hpp"

namespace vantrel::app::commands {
namespace {

using settings::CharacterStore;
using settings::DeviceConfigV1;
using settings::LocalCharacterRole;

bool is_hex_or_hyphen(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

// The size test comes first and makes the offset past the prefix valid: 6 bytes of "local-" plus
// 36 give 42. Hyphens may stand anywhere among the 36, so this checks the alphabet and length, not
// the grouping of a UUID.
bool is_local_role_id(std::string_view id) {
    constexpr std::string_view prefix = "local-";
    if (id.size() != prefix.size() + 36 || !id.starts_with(prefix)) return false;
    return std::all_of(id.begin() + prefix.size(), id.end(), is_hex_or_hyphen);
}

CharacterStore get_character_store(const AppState& state) { return settings::character_store_snapshot(state.characters); }

Result<CharacterStore> save_local_role(AppState& state, const platform::EventSink& app, LocalCharacterRole role) {
    if (!is_local_role_id(role.id)) return make_error("Invalid local role ID");
    // Each line break becomes a blank, which keeps the name on one line without joining the words
    // on either side. This runs before the trim, so the empty test below sees the final name.
    std::replace_if(role.name.begin(), role.name.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    role.name = util::trim_to_max_bytes(role.name, kLocalRoleNameMaxBytes);
    if (role.name.empty()) return make_error("A local role needs a name");
    // Unlike the name, personality and speaking style may end up empty.
    role.personality = util::trim_to_max_bytes(role.personality, kLocalRolePersonalityMaxBytes);
    role.speaking_style = util::trim_to_max_bytes(role.speaking_style, kLocalRoleSpeakingStyleMaxBytes);

    auto saved = state.characters.write([&](CharacterStore& live) -> Result<CharacterStore> {
        // The change is made on a copy and reaches `live` only after the file is written, so a
        // failed write leaves memory and file in agreement.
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

Result<CharacterStore> activate_local_role(AppState& state, const platform::EventSink& app,
                                           const std::optional<std::string>& role_id) {
    // Carries both new records out of the nested locks, so the events can be sent after both are
    // released.
    struct Activated {
        CharacterStore store;
        DeviceConfigV1 config;
    };
    // Lock order: characters, then device_config; both held through both
    // file writes so the two files and records change together or not at all.
    auto done = state.characters.write([&](CharacterStore& live_store) -> Result<Activated> {
        // Checked under the characters lock, so the role can't be removed between this test and
        // its activation. Without an id there is nothing to look up, and the active role is
        // cleared below.
        if (role_id) {
            const bool known = std::any_of(live_store.local_roles.begin(), live_store.local_roles.end(),
                                           [&](const LocalCharacterRole& r) { return r.id == *role_id; });
            if (!known) return make_error("Local role was not found");
        }
        return state.device_config.write([&](DeviceConfigV1& live_config) -> Result<Activated> {
            CharacterStore s = settings::clone_character_store(live_store);
            s.active_avatar_id = "nova";
            s.active_local_role_id = role_id;

            DeviceConfigV1 c = settings::clone_device_config(live_config);
            // A custom name set for another avatar must not carry over to "nova". If the avatar is
            // already "nova", the old name stays unless one of the branches below replaces it.
            if (c.persona.avatar_id != "nova") {
                c.persona.avatar_id = "nova";
                c.persona.custom_name.clear();
            }
            // The active role's name wins; without one, the nickname of the "nova" profile is
            // used. If neither is found, the name remains as the step above left it.
            if (const LocalCharacterRole* active = settings::active_local_role(s)) {
                c.persona.custom_name = active->name;
            } else if (const auto* nova = settings::find_character_profile(s.profiles, "nova")) {
                c.persona.custom_name = nova->nickname;
            }
            // The adjusted configuration this returns is the one saved, made live and announced,
            // so the three can't differ.
            c = settings::apply_device_config(std::move(c));

            // A failure here returns before the character file is touched and before either live
            // record changes.
            VANTREL_TRY_STATUS(settings::save_device_config_file(c));
            if (auto written = settings::write_character_store_file(s); !written) {
                // Undo the configuration file; the records were never changed.
                (void)settings::save_device_config_file(live_config);
                return std::move(written).error();
            }
            // Reached only when both files are written. The live records are assigned as copies
            // because `s` and `c` are moved into the result afterwards.
            live_config = c;
            state.note_device_config_saved();
            live_store = s;
            return Activated{std::move(s), std::move(c)};
        });
    });
    if (!done) return std::move(done).error();
    (void)emit_characters_changed(app, done->store);
    (void)emit_device_config(app, done->config);
    // Moved out last, since the event above still reads the store.
    return std::move(done->store);
}

Result<CharacterStore> save_character_store(AppState& state, const platform::EventSink& app, CharacterStore store) {
    // Works on this function's own copy and before the write, so the file, the live record, the
    // event and the reply all hold the normalised store.
    settings::normalize_character_store_for_system_language(store);
    // The write lock is taken before the file write, so two concurrent saves
    // can't leave the file with one store and the live record with the other.
    auto saved = state.characters.write([&](CharacterStore& live) -> Status {
        VANTREL_TRY_STATUS(settings::write_character_store_file(store));
        // A clone, because `store` is still needed for the event and the reply after the lock is
        // gone.
        live = settings::clone_character_store(store);
        return {};
    });
    if (!saved) return std::move(saved).error();
    (void)emit_characters_changed(app, store);
    return store;
}

// Gives the four commands one reply form: the whole resulting store, so the page can replace its
// picture without a second request.
CommandOutcome character_store_reply(Result<CharacterStore> result) {
    if (!result) return std::move(result).error();
    return settings::character_store_to_json(*result);
}

// Arguments are decoded before the state is touched, so a malformed record or id ends the command
// with the decoder's message and changes nothing.
void register_character_commands(CommandTable& table) {
    using K = ArgKind;
    table.add({"get_character_store", CommandKind::asynchronous, {},
               [](const CommandContext& ctx, const CommandArgs&) -> CommandOutcome {
                   return character_store_reply(get_character_store(*ctx.state));
               }});
    table.add({"save_local_role", CommandKind::asynchronous, {{"role", K::record}},
               [](const CommandContext& ctx, const CommandArgs& args) -> CommandOutcome {
                   auto role = args.get_record<LocalCharacterRole>("role", settings::local_character_role_from_value);
                   if (!role) return std::move(role).error();
                   return character_store_reply(save_local_role(*ctx.state, ctx.app, std::move(*role)));
               }});
    table.add({"activate_local_role", CommandKind::asynchronous, {{"roleId", K::text, /*optional=*/true}},
               [](const CommandContext& ctx, const CommandArgs& args) -> CommandOutcome {
                   // Two layers: the outer result fails on a value that can't be read as text,
                   // while the inner optional is empty when no id was given, which activates no
                   // role.
                   auto role_id = args.get_optional<std::string>("roleId");
                   if (!role_id) return std::move(role_id).error();
                   return character_store_reply(activate_local_role(*ctx.state, ctx.app, *role_id));
               }});
    table.add({"save_character_store", CommandKind::asynchronous, {{"store", K::record}},
               [](const CommandContext& ctx, const CommandArgs& args) -> CommandOutcome {
                   // The page sends the complete store, and it replaces the live one rather than
                   // being merged, so roles left out of it are gone after the save.
                   auto store = args.get_record<CharacterStore>("store", settings::character_store_from_value);
                   if (!store) return std::move(store).error();
                   return character_store_reply(save_character_store(*ctx.state, ctx.app, std::move(*store)));
               }});
}

}  // namespace vantrel::app::commands
