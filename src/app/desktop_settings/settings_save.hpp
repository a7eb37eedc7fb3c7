#pragma once
// Saving the desktop settings from the page: the record is sanitised, saved
// and replaced all or nothing, then the tray, the built-in companions and the
// clock configuration follow it, and the clock is brought in line in the
// background.
#include <memory>

#include "platform/event_sink.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::app::desktop_settings {

// Mirrors a settings change into the clock configuration. Gives whether any
// step applied (the configuration then needs a new timestamp, normalising,
// saving and announcing).
bool mirror_settings_into_device_config(const settings::DesktopSettings& old_settings,
                                        const settings::DesktopSettings& new_settings,
                                        settings::DeviceConfigV1& config);

// Saves `decoded` (fails with the file writer's text and changes nothing),
// announces it, and on a new UI language relabels the tray and relocalises
// the built-in companions; a change of language, speech or chimes is
// mirrored into the clock configuration (counted as a save, announced).
// After every save the clock sync (settings_sync.hpp) starts on the
// runtime's pool, which keeps `state` alive for it.
Status save_desktop_settings(const std::shared_ptr<state::AppState>& state, const platform::EventSink& app,
                             runtime::Runtime* runtime, settings::DesktopSettings decoded);

}  // namespace vantrel::app::desktop_settings
