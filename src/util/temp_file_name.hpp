#pragma once
// Names for temporary audio files.
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::util {

// "<prefix>_<unix nanoseconds>_<counter>.<extension>" inside the user's private
// temporary folder (util::private_temp_dir, mode 0700), never in the shared
// /tmp itself. The counter is process-wide, so two calls never give the same
// name. The prefix must start with "pelk_"; prefix and extension must not
// contain "/" or NUL. Only the name is made: create the file exclusively
// (O_CREAT|O_EXCL|O_NOFOLLOW) and remove it when done.
Result<std::filesystem::path> unique_temp_file_name(std::string_view prefix, std::string_view extension);

}  // namespace vantrel::util
