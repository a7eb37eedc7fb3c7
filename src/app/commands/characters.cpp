/*
 * Puts the state layer's character-store functions behind the page's commands. The command table
 * decodes the arguments, a handler passes them on with the shared state, and the resulting store
 * goes through one helper that turns it into JSON or an error. Because the writing commands use
 * that same helper, the page gets the complete store back after a change and needs no second read.
 */
#include "app/commands/characters.hpp"

#include "app/dispatcher.hpp"
#include "state/app_state.hpp"
#include "state/characters.hpp"

namespace vantrel::app::commands {
namespace {

using settings::CharacterStore;

// The error check has to come first, since only a successful result holds a store to serialise.
CommandOutcome reply(Result<CharacterStore> result) {
    if (!result) return std::move(result).error();
    return settings::character_store_to_json(*result);
}

CommandOutcome get_character_store(const CommandContext& ctx) { return reply(state::get_character_store(*ctx.state)); }

// The role is taken by value and moved on, so it must not be used here after the call.
CommandOutcome save_local_role(const CommandContext& ctx, settings::LocalCharacterRole role) {
    return reply(state::save_local_role(*ctx.state, ctx.app, std::move(role)));
}

// An absent roleId stays an empty optional and is not turned into empty text on the way.
CommandOutcome activate_local_role(const CommandContext& ctx, std::optional<std::string> role_id) {
    return reply(state::activate_local_role(*ctx.state, ctx.app, role_id));
}

CommandOutcome save_character_store(const CommandContext& ctx, CharacterStore store) {
    return reply(state::save_character_store(*ctx.state, ctx.app, std::move(store)));
}

}  // namespace

// Argument descriptors fill the handler's parameters after ctx by position, so their order and
// types must match the handler's signature.
void register_characters(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    // Immediate: a copy of the live store, nothing waits.
    table.add(command("get_character_store", CommandKind::immediate, get_character_store));
    // Asynchronous, like the two below: writes characters.json, so the main thread never waits on the disk.
    table.add(command("save_local_role", async, save_local_role,
                      RecordArg<settings::LocalCharacterRole>{"role", "LocalCharacterRole",
                                                              settings::local_character_role_from_value}));
    // Asynchronous: writes characters.json and device_config.json.
    table.add(command("activate_local_role", async, activate_local_role, OptionalArg<std::string>{"roleId"}));
    // Asynchronous: writes characters.json.
    table.add(command("save_character_store", async, save_character_store,
                      RecordArg<CharacterStore>{"store", "CharacterStore", state::character_store_from_request}));
}

}  // namespace vantrel::app::commands
