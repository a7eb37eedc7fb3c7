/*
 * Connects the dispatcher to the transport layer's configuration and language operations. Each
 * handler takes what it needs from the shared AppState, makes one transport call and passes its
 * result back as the command's answer.
 */
#include "app/commands/device_config_sync.hpp"

#include "app/app_state.hpp"
#include "transport/config_sync.hpp"
#include "transport/language_sync.hpp"

namespace vantrel::app::commands {

CommandOutcome device_config_get(const CommandContext& ctx, const CommandArgs&) {
    AppState& s = *ctx.state;
    // Filled by position, so the order must follow the struct's members.
    const transport::DeviceConfigSyncTargets targets{s.settings, s.device_state, s.device_config, s.clock_link, ctx.app};
    return settings::device_config_to_json_string(transport::device_config_get(targets));
}

CommandOutcome sync_clock_language(const CommandContext& ctx, const CommandArgs& args) {
    auto lang = args.get_optional<std::string>("lang");
    // An unreadable `lang` ends here, before the clock is contacted; an absent one goes on as an
    // empty optional.
    if (!lang) return std::move(lang).error();
    AppState& s = *ctx.state;
    const auto settings = settings::settings_snapshot(s.settings);
    const auto state = s.device_state.snapshot();
    return transport::sync_clock_language(s.clock_link, settings, state, *lang);
}

void register_device_config_commands(CommandTable& table) {
    table.add({"device_config_get", CommandKind::asynchronous, {}, device_config_get});
    table.add({"sync_clock_language", CommandKind::asynchronous, {{"lang", ArgKind::text, /*optional=*/true}},
               sync_clock_language});
}

}  // namespace vantrel::app::commands
