/*
 * Turns requests of the cloud code into clock commands and passes the link's result or error back.
 * The notice and the clip take the route that the given settings choose, while the configuration
 * record goes to the USB port the caller names. The commands share the clock link held in the
 * application state.
 */
#include "app/cloud/clock.hpp"

#include <chrono>

#include "state/app_state.hpp"
#include "media/clock_clip.hpp"
#include "transport/link/clock_mcp.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/audio/speech_delivery.hpp"
#include "transport/usb/usb_identity.hpp"
#include "transport/usb/usb_settings.hpp"

namespace vantrel::app::cloud {

// The address may be absent, so callers have to test it before use; the source tells where the
// lookup ended.
ConnectedClockMac connected_clock_mac(const transport::DeviceState& state) {
    auto identity = transport::usb::usb_device_snapshot(state);
    return {identity.mac, identity.source};
}

Result<transport::ClockCommandResult> write_cloud_config_to_clock(state::AppState& state, const std::string& usb_port,
                                                                  const util::Json& payload) {
    // The record's own rules: firmware 1.0.4 or later, a restart to take it up.
    auto request = transport::usb::usb_settings_request("CLOUD_CONFIG", usb_port, payload);
    // The lookup by record name comes first, so an unknown record fails before anything is written
    // to the clock.
    if (!request) return make_error("CLOUD_CONFIG is not a known clock settings record");
    return transport::usb::write_settings_over_usb(state.clock_link, *request);
}

Result<transport::ClockCommandResult> notify_clock(state::AppState& state, const settings::DesktopSettings& s,
                                                   std::string_view message) {
    const util::Json request{{"action", "notify"}, {"message", std::string(message)}};
    return transport::send_clock_mcp(state.clock_link, transport::clock_route_of(s), request);
}

Status play_wav_on_clock(state::AppState& state, const settings::DesktopSettings& s, std::span<const std::uint8_t> wav) {
    // The conversion is done before the link is used, so bytes that can't be converted send
    // nothing.
    VANTREL_TRY(media::ClockAdpcmClip clip, media::wav_to_clock_adpcm(wav));
    auto pushed = transport::prepare_clock_adpcm_clips(std::chrono::steady_clock::now(), state.clock_link,
                                                       transport::clock_route_of(s), clip);
    // Only the error is of interest to callers; what the link reports on success is dropped.
    if (!pushed) return std::move(pushed).error();
    return {};
}

}  // namespace vantrel::app::cloud
