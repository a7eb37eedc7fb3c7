#pragma once
// Audio played on this machine (not on the clock): a queue of files played one
// after another through the platform's player, and the stop that ends it.
//
// Two process-wide values tie them together: the playback generation (a
// counter that only grows) and the player slot (the running child). A queue
// plays only while the generation still equals the value captured when it
// was filled; stopping raises the generation and terminates the child.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vantrel::platform {

// The current playback generation; capture it when filling a queue.
std::uint64_t playback_generation();

// Plays `paths` in order at `volume` (the player's volume factor as text,
// "1" is full volume) while the generation equals `generation`. Blocks until
// the queue ends or is stopped; run it on the blocking pool. A file whose
// player cannot be started is skipped. Every child is reaped.
void play_file_afplay(const std::vector<std::filesystem::path>& paths, std::string_view volume,
                      std::uint64_t generation);

// Raises the generation, so no queued file starts any more, and terminates the
// current player child if one is running. Safe from any thread.
void stop_local_playback();

// Whether the slot says a player child is running (for status and tests).
bool local_playback_active();

// The volume text as a percentage for the player: a plain decimal factor,
// 0 to 1 mapped to 0..100 (rounded, capped at 100). Anything else plays at
// full volume. The text never reaches the player's argument list as is.
unsigned playback_volume_percent(std::string_view volume);

}  // namespace vantrel::platform
