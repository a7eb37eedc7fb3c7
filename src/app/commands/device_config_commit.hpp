#pragma once
// Saving the clock configuration from the hardware and persona pages: the
// record is completed from what the desktop knows about the clock, pushed to
// the clock (or kept as cached when the clock does not take it), saved,
// stored and announced, then mirrored into the tray's mute entry, the
// character store and the settings, and sent to the cloud account in the
// background.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "settings/device_config.hpp"
#include "util/result.hpp"

namespace vantrel::app::commands {

// The identity of the completion voice: the clock language and the custom
// text (normalised and trimmed here), the normalised sound mode and voice
// engine, and the trimmed system voice, cloud voice and provider, joined by
// "|". Equal keys speak the same completion voice.
std::string completion_voice_key(const settings::DeviceConfigV1& config, std::string_view language,
                                 std::string_view custom_text);
// The key of the record's own clock language and completion text.
std::string own_completion_voice_key(const settings::DeviceConfigV1& config);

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
// be reached or refuses the push gives a record marked "cache".
Result<CommittedDeviceConfig> commit_device_config_counted(const CommandContext& ctx, settings::DeviceConfigV1 config);
Result<settings::DeviceConfigV1> commit_device_config(const CommandContext& ctx, settings::DeviceConfigV1 config);

// `config`: the record to commit; answers the committed record.
CommandOutcome device_config_set(const CommandContext& ctx, const CommandArgs& args);

void register_device_config_commit_commands(CommandTable& table);

}  // namespace vantrel::app::commands
