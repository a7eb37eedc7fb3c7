#pragma once
// Reading, backing up and rewriting the coding agents' own configuration
// files. These belong to the user and to other programs, so:
// - a link in a file's place (dotfile managers) is followed: the target is
//   read and rewritten in its own folder, the link stays;
// - a read is bounded and never opens a FIFO or a device; a file that can't
//   be read or parsed is left exactly as it is, with no backup;
// - the first backup "<name>.<ext>.bak-vantrel" is created exclusively beside
//   the path as the user knows it and never replaced, so it keeps the file
//   from before the first change;
// - a later run that must replace what it cannot merge first keeps the file
//   as it was in "<name>.<ext>.bak-vantrel-<unix ms>", so the user's edits
//   since the first backup are never lost;
// - writes are atomic and keep an existing file's mode (new files 0600, new
//   folders 0700).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::cli_hooks {

namespace fs = std::filesystem;

// ~/.claude.json grows with the agent's history; past this it is refused.
inline constexpr std::size_t kMaxConfigFileBytes = 64 * 1024 * 1024;

// A configuration path and what is there now.
struct ConfigFile {
    fs::path path;    // as the agent names it
    fs::path target;  // links followed; where reads and writes go
    bool exists = false;
    std::string text;   // the whole file (UTF-8) when it exists
    mode_t mode = 0600;  // the file's permission bits when it exists
};

// The path as text for messages and replies (invalid UTF-8 replaced).
std::string path_text(const fs::path& path);

// True when the file system reports something at the path, links followed.
bool path_exists(const fs::path& path);

// The file's text, or that it does not exist. Errors: "Failed to read {}: {}"
// (path, reason: the system's text, "not a regular file", "file too large",
// "stream did not contain valid UTF-8").
Result<ConfigFile> read_config_text(const fs::path& path);

// Where a path's links lead and the mode of what is there, without reading
// it; for files that are replaced whole. Error: "Failed to read {}: {}".
Result<ConfigFile> locate_config_file(const fs::path& path);

struct ConfigJson {
    ConfigFile file;
    util::Json root;  // always an object
    bool root_replaced = false;  // the file held a root that is not an object
};

// read_config_text, then: a missing file or blank text gives an empty
// object; otherwise the strict reader ("Invalid JSON in {}: {}": a syntax
// error, a member given twice); a root that is not an object becomes an
// empty object.
Result<ConfigJson> read_config_json(const fs::path& path);

// "settings.json" -> "settings.json.bak-vantrel"; a name without an
// extension, or with one that is not valid UTF-8, takes "config":
// "x" -> "x.config.bak-vantrel".
fs::path backup_path_for(const fs::path& path);

// Keeps the file's bytes and mode as its backup, unless an entry of the
// backup's name exists already (then that one stays as it is). Gives the
// backup's path when this call wrote it; none when the file does not exist
// or the backup was there before. Error: "Failed to create backup {}: {}".
Result<std::optional<fs::path>> backup_config_text(const ConfigFile& file);

// Before a rewrite that replaces something it cannot merge: the file as it
// is now, in "<backup_path_for>-<ms>", mode 0600, created exclusively and
// never through a link; <ms> is `now_ms` (the time in Unix ms), or one of the
// next 15 when that name is taken. Gives its path, or none when the file does
// not exist. Error: "Failed to create backup {}: {}", naming the last name
// tried when all 16 are taken.
Result<std::optional<fs::path>> backup_before_replacing(const ConfigFile& file, std::int64_t now_ms);

// Before a rewrite: the first backup, or, when that was there before and the
// rewrite `replaces` something, the timed one. Gives the backup this call
// wrote, if any.
Result<std::vector<fs::path>> backup_before_rewrite(const ConfigFile& file, bool replaces);

// The same for a path: reads it first (read_config_text's errors).
Result<std::optional<fs::path>> backup_config_file(const fs::path& path);

// Writes the new content atomically to the file's target, keeping its mode
// (0600 for a new file), after creating the missing folders above it.
// Errors: "Failed to create dir {}: {}", "Failed to write {}: {}".
Status write_config_text(const ConfigFile& file, std::string_view content);

// Pretty JSON with two-space indentation and a final line feed; objects are
// written with their members in ascending byte order.
std::string pretty_json_text(const util::Json& value);

}  // namespace vantrel::cli_hooks
