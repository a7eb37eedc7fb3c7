#pragma once
// Saving the clock configuration from the hardware and persona pages: the
// record is completed from what the desktop knows about the clock, pushed to
// the clock (or kept as cached when the clock does not take it), saved,
// stored and announced, then mirrored into the tray's mute entry, the
// character store and the settings, and sent to the cloud account in the
// background.
#include <cstdint>

#include "platform/event_sink.hpp"
#include "settings/device_config.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::app::device_config {

struct CommittedDeviceConfig {
    settings::DeviceConfigV1 config;    // as stored and answered
    settings::DeviceConfigV1 previous;  // the stored record when the commit began
    // The configuration's save count right after this commit stored it: a
    // later save changes it, whatever its time stamp says.
    std::uint64_t revision = 0;
};

// The whole commit. Fails only on an invalid music clip (nothing sent or
// stored) or when device_config.json cannot be written (the clock may
// already hold the push; nothing stored or announced). A clock that cannot
// be reached or refuses the push gives a record marked "cache". The cloud
// sync runs on the runtime's pool (none without a runtime).
Result<CommittedDeviceConfig> commit_device_config_counted(state::AppState& state, const platform::EventSink& app,
                                                           runtime::Runtime* runtime, settings::DeviceConfigV1 config);
Result<settings::DeviceConfigV1> commit_device_config(state::AppState& state, const platform::EventSink& app,
                                                      runtime::Runtime* runtime, settings::DeviceConfigV1 config);

}  // namespace vantrel::app::device_config
