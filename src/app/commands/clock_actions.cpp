#include "app/commands/clock_actions.hpp"

#include <chrono>

#include "state/app_state.hpp"
#include "media/music_clip.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/link/clock_mcp.hpp"
#include "transport/ops/buttons/hil_sim.hpp"
#include "transport/ops/card/rich_card.hpp"
#include "transport/ops/wifi/wifi_provisioning.hpp"
#include "transport/ops/audio/speech_delivery.hpp"

namespace vantrel::app::commands {
namespace {

CommandOutcome answer(Result<transport::ClockCommandResult> result) {
    if (!result) return std::move(result).error();
    return transport::clock_command_result_to_json(*result);
}

std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CommandOutcome preview_music_clip(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string text, args.get<std::string>("clip"));
    VANTREL_TRY(media::ClockAdpcmClip clip, media::decode_music_clip(text));
    const state::AppState& s = *ctx.state;
    const auto settings = settings::settings_snapshot(s.settings);
    const auto started = std::chrono::steady_clock::now();
    // Played like a speech clip; the clock's result is not passed on.
    VANTREL_TRY_STATUS(transport::prepare_clock_adpcm_clips(started, s.clock_link, transport::clock_route_of(settings),
                                                            clip));
    return json_null();
}

CommandOutcome push_rich_card(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(Bytes rle, args.get<Bytes>("rleBytes"));
    VANTREL_TRY(std::uint32_t width, args.get<std::uint32_t>("width"));
    VANTREL_TRY(std::uint32_t height, args.get<std::uint32_t>("height"));
    // The card's place on the page; decoded like the others, not sent.
    VANTREL_TRY_STATUS(args.get<std::uint32_t>("x"));
    VANTREL_TRY_STATUS(args.get<std::uint32_t>("y"));
    VANTREL_TRY(std::string title, args.get<std::string>("titleFallback"));
    const state::AppState& s = *ctx.state;
    const auto settings = settings::settings_snapshot(s.settings);
    const std::uint64_t seq = transport::rich_card_content_seq(unix_seconds_now());
    return answer(transport::push_rich_card(s.clock_link, transport::clock_route_of(settings), rle, width, height, seq, title));
}

CommandOutcome send_mcp_command(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(util::Json payload, args.get<util::Json>("payload"));
    const state::AppState& s = *ctx.state;
    const auto settings = settings::settings_snapshot(s.settings);
    return answer(transport::send_clock_mcp(s.clock_link, transport::clock_route_of(settings), payload));
}

CommandOutcome send_hil_sim_action(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string action, args.get<std::string>("action"));
    const state::AppState& s = *ctx.state;
    const auto settings = settings::settings_snapshot(s.settings);
    return answer(transport::send_hil_sim_action(s.clock_link, transport::clock_route_of(settings), action));
}

CommandOutcome save_clock_wifi_config(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string ssid, args.get<std::string>("wifiSsid"));
    VANTREL_TRY(std::string pass, args.get<std::string>("wifiPass"));
    VANTREL_TRY(std::string ota_base_url, args.get<std::string>("otaBaseUrl"));
    VANTREL_TRY(bool reboot, args.get<bool>("reboot"));
    const state::AppState& s = *ctx.state;
    const auto settings = settings::settings_snapshot(s.settings);
    const util::Json config = transport::clock_wifi_config_object(ssid, pass, ota_base_url, reboot);
    return answer(transport::save_clock_wifi_config(s.clock_link, transport::clock_route_of(settings), config));
}

CommandOutcome provision_clock_wifi_usb(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string ssid, args.get<std::string>("wifiSsid"));
    VANTREL_TRY(std::string pass, args.get<std::string>("wifiPass"));
    VANTREL_TRY(std::string usb_port, args.get<std::string>("usbPort"));
    const state::AppState& s = *ctx.state;
    const transport::DeviceState state = s.device_state.snapshot();
    return answer(transport::provision_clock_wifi_usb(s.clock_link, state, ssid, pass, usb_port));
}

void register_clock_action_commands(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    table.add({"preview_music_clip", async, {{"clip", ArgKind::text}}, preview_music_clip});
    table.add({"push_rich_card",
               async,
               {{"rleBytes", ArgKind::bytes},
                {"width", ArgKind::u32},
                {"height", ArgKind::u32},
                {"x", ArgKind::u32},
                {"y", ArgKind::u32},
                {"titleFallback", ArgKind::text}},
               push_rich_card});
    table.add({"send_mcp_command", async, {{"payload", ArgKind::json_value}}, send_mcp_command});
    table.add({"send_hil_sim_action", async, {{"action", ArgKind::text}}, send_hil_sim_action});
    table.add({"save_clock_wifi_config",
               async,
               {{"wifiSsid", ArgKind::text},
                {"wifiPass", ArgKind::text},
                {"otaBaseUrl", ArgKind::text},
                {"reboot", ArgKind::boolean}},
               save_clock_wifi_config});
    table.add({"provision_clock_wifi_usb",
               async,
               {{"wifiSsid", ArgKind::text}, {"wifiPass", ArgKind::text}, {"usbPort", ArgKind::text}},
               provision_clock_wifi_usb});
}

}  // namespace vantrel::app::commands
