#pragma once
// The user's imported two-second music clip, as the web interface stores it.
#include <string_view>

#include "media/pcm.hpp"
#include "util/result.hpp"

namespace vantrel::media {

// Base64 text of at most two seconds of clock clip (4 + 16000 bytes).
// Errors: "Music clip exceeds two seconds" (21849 characters or more),
// "Invalid music clip" (not strict standard Base64), "Invalid two-second clock
// audio clip" (fewer than 5 or more than 16004 bytes, step index above 88, or
// a non-zero reserved byte).
Result<ClockAdpcmClip> decode_music_clip(std::string_view text);

}  // namespace vantrel::media
