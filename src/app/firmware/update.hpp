#pragma once
// The update offer for the connected clock and its installation: the clock
// is only told where to pull the image; it fetches and installs it itself.
#include <optional>
#include <string>

#include "app/firmware/catalog.hpp"
#include "transport/link/clock_command_result.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::firmware {

// The offer for the clock as the desktop last saw it; none when there is no
// newer release or the catalogue could not be read.
std::optional<FirmwareUpdateOffer> check_firmware_update(const state::AppState& state);

// Checks the offer again for exactly that clock and version, then has the
// clock pull it. Errors: "The connected firmware changed. Check for an
// update again.", "This firmware update is no longer available.", "The
// connected device changed. Check for an update again.", the link's texts,
// "The device did not accept the firmware update.".
Result<transport::ClockCommandResult> install_firmware_update(const state::AppState& state, const std::string& variant,
                                                              const std::string& current_version,
                                                              const std::string& version);

}  // namespace vantrel::app::firmware
