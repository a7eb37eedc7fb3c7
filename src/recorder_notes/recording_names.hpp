#pragma once
// Names of recordings on the clock's card. They come from the clock or the
// page and end up in request queries and in file names on this machine, so
// every name is checked before it is used and encoded before it is sent.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::recorder_notes {

inline constexpr std::string_view kInvalidRecordingFilename = "Invalid recording filename";

// The name trimmed; refused ("Invalid recording filename") when empty or
// holding "..", "/", "\", a leading "." or a control character.
Result<std::string> check_clock_recording_name(std::string_view name);

// The stricter check of the recorder page's own commands: the trimmed name,
// at most 128 bytes, one plain path component without path characters or
// the shell's and the URL's special symbols. Errors are the page's texts.
Result<std::string> validate_recording_file_name(std::string_view name);

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper case).
std::string percent_encode_file_name(std::string_view name);

// Whether the text holds U+0000..U+001F or U+007F..U+009F.
bool has_control_character(std::string_view text);

}  // namespace vantrel::recorder_notes
