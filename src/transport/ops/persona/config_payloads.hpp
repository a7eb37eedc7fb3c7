#pragma once
// The JSON objects the clock firmware expects when the desktop sets its
// configuration or its persona and time. Their shapes differ from the
// desktop's own DeviceConfigV1, and old firmware reads other member names,
// so several values are sent twice under both names.
#include <cstdint>
#include <string>

#include "settings/device_config.hpp"
#include "util/json.hpp"

namespace vantrel::transport {

// The configuration payload of a push: built from a normalised copy of the
// record, members sorted by name at every level. Never carries the
// desktop-only members (imported clip, sync state, clip sizes).
util::Json build_clock_config_payload(const settings::DeviceConfigV1& record);

// The set-persona request: the members of `value` when it is an object,
// "action" forced to "set_persona", and "unix_ts" / "tz_offset_min" added
// unless the caller already set them.
util::Json build_set_persona_payload(const util::Json& value, std::uint64_t unix_seconds,
                                     std::int64_t tz_offset_min);

// The companion's name for the clock's language: the per-language name, else
// the custom name, else the built-in name of the avatar.
std::string persona_display_name(const settings::DeviceConfigV1& record);

}  // namespace vantrel::transport
