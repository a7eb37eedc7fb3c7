#pragma once
// Fresh clock data without waiting for the next watch tick: the state, probed
// and published at once, and a picture of the clock's screen.
#include "app/dispatcher.hpp"

namespace vantrel::app::commands {

// Probes, publishes like a watch tick and answers the 84-member state. An
// unreachable clock is an answer (connected false, last_error set), not an
// error.
CommandOutcome refresh_now(const CommandContext& ctx, const CommandArgs& args);

// Answers {width, height, rgba_b64, crc32, via}; the capture's failure text
// as it came. Stores and announces nothing.
CommandOutcome fetch_screen_mirror(const CommandContext& ctx, const CommandArgs& args);

void register_refresh_commands(CommandTable& table);

}  // namespace vantrel::app::commands
