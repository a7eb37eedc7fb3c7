#pragma once
// The clock's configuration read into the desktop's copy, and the clock's
// display language.
#include <optional>
#include <string>

#include "platform/event_sink.hpp"
#include "settings/device_config.hpp"
#include "transport/link/clock_command_result.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::device_config {

// Reads the configuration from the clock by the settings' route; a record
// read is finished, saved, stored (unless the user saved meanwhile: then the
// stored record is the answer) and announced; when nothing could be read the
// stored record marked "cache" is announced, neither saved nor stored. Gives
// the record either way.
settings::DeviceConfigV1 read_device_config_from_clock(state::AppState& state, const platform::EventSink& app);

// Sets the clock's language to `lang`, or to the settings' language when it
// is absent or blank.
Result<transport::ClockCommandResult> sync_clock_language(const state::AppState& state,
                                                          const std::optional<std::string>& lang);

}  // namespace vantrel::app::device_config
