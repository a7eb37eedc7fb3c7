/*
 * Looks up the update offer for the clock held in the application state and, on installation,
 * repeats that lookup before telling the clock to pull the image. The caller's variant and
 * versions are treated as expectations to be confirmed, not as input for the download address.
 * Device snapshots taken before and after the catalogue download must agree before the command
 * goes out.
 */
#include "app/firmware/update.hpp"

#include "state/app_state.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/firmware/ota_power.hpp"

namespace vantrel::app::firmware {

std::optional<FirmwareUpdateOffer> check_firmware_update(const state::AppState& state) {
    return fetch_firmware_catalog(state.device_state.snapshot());
}

Result<transport::ClockCommandResult> install_firmware_update(const state::AppState& s, const std::string& variant,
                                                              const std::string& current_version,
                                                              const std::string& version) {
    const transport::DeviceState before = s.device_state.snapshot();
    if (before.fw_variant != variant || before.fw_version != current_version)
        return make_error("The connected firmware changed. Check for an update again.");
    // The address comes from this fresh offer. `version` has to be the text of an earlier offer,
    // because the two are compared as strings: "v1.3.0" does not match "1.3.0".
    const auto offer = fetch_firmware_catalog(before);
    if (!offer || offer->version != version) return make_error("This firmware update is no longer available.");
    // Taken after the download, so a clock swapped or re-flashed meanwhile is
    // caught before it is told to pull.
    const transport::DeviceState after = s.device_state.snapshot();
    // The MAC address and USB port tell apart two clocks that run the same edition and version.
    if (!after.connected || after.fw_variant != variant || after.fw_version != current_version ||
        after.device_mac != before.device_mac || after.usb_port != before.usb_port)
        return make_error("The connected device changed. Check for an update again.");

    const auto settings = settings::settings_snapshot(s.settings);
    VANTREL_TRY(transport::ClockCommandResult result,
                transport::trigger_ota_pull(s.clock_link, transport::clock_route_of(settings), offer->variant,
                                            offer->download_url));
    // Delivery and acceptance are separate: the command can succeed on the link while the reply's
    // data still says no.
    if (!result.ok || transport::reply_says_not_ok(result.data))
        return make_error("The device did not accept the firmware update.");
    return result;
}

}  // namespace vantrel::app::firmware
