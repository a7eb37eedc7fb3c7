#pragma once
// The language in which the clock speaks, read from its configuration.
#include <string_view>

#include "settings/device_config.hpp"

namespace vantrel::settings {

// `normalize_clock_language` of the audio `voice_lang`, or of the system
// `ui_lang` when `voice_lang` is exactly "follow_ui" or blank. Always one of
// the clock's eight language codes (static text).
std::string_view effective_device_language(const DeviceConfigV1& config);

}  // namespace vantrel::settings
