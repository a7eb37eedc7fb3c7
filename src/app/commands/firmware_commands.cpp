/*
 * Handles firmware checks, installation and power control for the clock, with the steps of an
 * installation spelled out here. The check looks up the catalogue for the stored device state and
 * answers the offer. Installing repeats that lookup, compares the device state before and after
 * it, and only then tells the clock to pull. The remaining handlers read the settings for the
 * route, send one operation and convert the reply.
 */
#include "app/commands/firmware_commands.hpp"

#include "state/app_state.hpp"
#include "app/commands/firmware_catalog.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/ops/firmware/ota_power.hpp"

namespace vantrel::app::commands {
namespace {

// Shared ending for handlers that pass a clock reply on unchanged; installation does not use it
// because it also inspects the reply.
CommandOutcome answer(Result<transport::ClockCommandResult> result) {
    if (!result) return std::move(result).error();
    return transport::clock_command_result_to_json(*result);
}

}  // namespace

CommandOutcome check_firmware_update(const CommandContext& ctx, const CommandArgs&) {
    // The lookup works from the stored device state; this handler does not probe the clock itself.
    const auto offer = fetch_firmware_catalog(ctx.state->device_state.snapshot());
    if (!offer) return json_null();
    // The download address stays here; the page sees only what it shows.
    util::OrderedJson j;
    j["variant"] = offer->variant;
    j["current_version"] = offer->current_version;
    j["version"] = offer->version;
    return util::dump_json(j);
}

CommandOutcome install_firmware_update(const CommandContext& ctx, const CommandArgs& args) {
    // The first argument that cannot be read ends the command, before any state is read or the
    // catalogue is fetched.
    VANTREL_TRY(std::string variant, args.get<std::string>("variant"));
    VANTREL_TRY(std::string current_version, args.get<std::string>("currentVersion"));
    VANTREL_TRY(std::string version, args.get<std::string>("version"));
    const state::AppState& s = *ctx.state;

    // Kept for two uses: the catalogue lookup below and the comparison once that lookup has
    // returned.
    const transport::DeviceState before = s.device_state.snapshot();
    // The page's offer was made for one variant and version. If it was shown for 1.2.0 and the
    // state now says 1.3.0, the command stops before fetching anything.
    if (before.fw_variant != variant || before.fw_version != current_version)
        return make_error("The connected firmware changed. Check for an update again.");
    const auto offer = fetch_firmware_catalog(before);
    // The version must equal the one the user accepted: if 1.3.0 was accepted and the catalogue
    // now offers 1.4.0, it is refused rather than installed unseen.
    if (!offer || offer->version != version) return make_error("This firmware update is no longer available.");
    // Taken after the download, so a clock swapped or re-flashed meanwhile is
    // caught before it is told to pull.
    const transport::DeviceState after = s.device_state.snapshot();
    // Variant and version alone would let a second clock with the same firmware pass, so the MAC
    // and the USB port must also be unchanged.
    if (!after.connected || after.fw_variant != variant || after.fw_version != current_version ||
        after.device_mac != before.device_mac || after.usb_port != before.usb_port)
        return make_error("The connected device changed. Check for an update again.");

    const auto settings = settings::settings_snapshot(s.settings);
    // The variant and address come from the fresh offer, not from the page. A transport failure
    // returns here with its own error text.
    VANTREL_TRY(transport::ClockCommandResult result,
                transport::trigger_ota_pull(s.clock_link, transport::clock_route_of(settings), offer->variant, offer->download_url));
    // A delivered request can still be refused in the reply body, so both the result flag and the
    // body are checked before success is answered.
    if (!result.ok || transport::reply_says_not_ok(result.data))
        return make_error("The device did not accept the firmware update.");
    return transport::clock_command_result_to_json(result);
}

CommandOutcome ota_swap_slot(const CommandContext& ctx, const CommandArgs&) {
    const state::AppState& s = *ctx.state;
    const auto settings = settings::settings_snapshot(s.settings);
    return answer(
        transport::ota_swap_slot(s.clock_link, transport::clock_route_of(settings)));
}

CommandOutcome ota_pull_firmware(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string variant, args.get<std::string>("variant"));
    VANTREL_TRY(std::optional<std::string> url, args.get_optional<std::string>("optionalUrl"));
    const state::AppState& s = *ctx.state;
    const auto settings = settings::settings_snapshot(s.settings);
    return answer(transport::trigger_ota_pull(s.clock_link, transport::clock_route_of(settings), variant, url.value_or("")));
}

CommandOutcome device_power_control(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string text, args.get<std::string>("action"));
    // Checked before any route: a mistyped action must not switch the clock off.
    VANTREL_TRY(transport::PowerAction action, transport::parse_power_action(text));
    const state::AppState& s = *ctx.state;
    const auto settings = settings::settings_snapshot(s.settings);
    return answer(transport::device_power_control(s.clock_link, transport::clock_route_of(settings), action));
}

// The argument lists here describe what each handler reads by name, so a key must be spelled the
// same in both places.
void register_firmware_commands(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    table.add({"check_firmware_update", async, {}, check_firmware_update});
    table.add({"install_firmware_update",
               async,
               {{"variant", ArgKind::text}, {"currentVersion", ArgKind::text}, {"version", ArgKind::text}},
               install_firmware_update});
    table.add({"ota_swap_slot", async, {}, ota_swap_slot});
    table.add({"ota_pull_firmware",
               async,
               {{"variant", ArgKind::text}, {"optionalUrl", ArgKind::text, /*optional=*/true}},
               ota_pull_firmware});
    table.add({"device_power_control", async, {{"action", ArgKind::text}}, device_power_control});
}

}  // namespace vantrel::app::commands
