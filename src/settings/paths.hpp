#pragma once
// Where the data directory and a few well-known files are, and small helpers
// shared by the record readers. None of them fails.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::settings {

namespace fs = std::filesystem;

// HOME (an empty value counts), else USERPROFILE, else TMPDIR, else "/tmp".
fs::path home_dir();

// home_dir() / ".vantrel"; not created here.
fs::path app_data_dir();

// Canonical path of the companion package's entry script, or nothing.
std::optional<std::string> find_companion_cli_script();

// The same search with its inputs given: the build-time source directory and
// the running executable's path (either may be absent).
std::optional<std::string> find_companion_cli_script_from(const std::optional<fs::path>& build_base_dir,
                                                          const std::optional<fs::path>& executable);

// Every candidate of the search, in the order tested.
std::vector<fs::path> companion_cli_candidates(const std::optional<fs::path>& build_base_dir,
                                               const std::optional<fs::path>& executable);

// True when `path` is a regular file that only the user or root can change:
// the file and every folder above it (as written and as resolved) are owned by
// the user or root and not writable by group or others. A world-writable
// folder with the sticky bit (/tmp) is accepted, since others cannot replace
// entries that are not theirs.
bool is_trusted_script_path(const fs::path& path);

// A member as a signed 64-bit integer: integers as they are (above the signed
// range clamped to its maximum), fractions rounded half away from zero and
// clamped. Nothing for a non-object, a missing key or a non-number.
std::optional<std::int64_t> json_i64_field(const util::Json& value, std::string_view key);

// A member as text: strings copied, numbers in their JSON text; nothing else.
std::optional<std::string> json_text_field(const util::Json& value, std::string_view key);

// app_data_dir() / "recordings" (voice clips) and / "minutes" (notes); not
// created here.
fs::path recordings_dir();
fs::path minutes_dir();

fs::path signature_sound_cache_path();
fs::path poetic_voice_cache_path();

struct PathMetadata {
    std::uint64_t len = 0;  // size in bytes
};

// Metadata of the file (links followed); an error when it cannot be read.
Result<PathMetadata> path_metadata(const fs::path& path);

// Trims Unicode white space, then keeps the longest prefix of whole characters
// of at most `max_bytes` bytes.
std::string trim_to_max_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace vantrel::settings
