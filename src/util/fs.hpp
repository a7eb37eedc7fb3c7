#pragma once
// File helpers for the data directory and temporary files.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::util {

namespace fs = std::filesystem;

// System error text of errno, as strerror gives it.
std::string errno_text(int err);

// Creates the directory and missing ancestors; the ones created here get mode
// 0700. An existing directory is left as it is.
Status ensure_private_dir(const fs::path& dir);

// Codes of the file errors callers branch on (Error::code).
inline constexpr std::string_view kFileNotFound = "file_not_found";
inline constexpr std::string_view kFileTooLarge = "file_too_large";
inline constexpr std::string_view kNotRegularFile = "not_regular_file";

// Whether an atomic write waits for the disk. A record must survive a power
// cut; a file made for a caller that reads it at once (a rendered clip) only
// needs readers never to see it half written.
enum class Durability { synced, rename_only };

// Writes `content` to a temporary file in the same folder (created
// exclusively), fsyncs it (when synced), sets `mode` and renames it over
// `path`, so a crash leaves either the old file or the new one whole. The
// folder must exist. Error text: the system's error text.
Status write_file_atomic(const fs::path& path, std::string_view content, mode_t mode = 0600,
                         Durability durability = Durability::synced);

// Creates `path` exclusively (O_EXCL|O_NOFOLLOW, mode 0600) and writes
// `content`; an existing entry of that name, a link included, fails the call.
// A failed write removes the file again. Error: the system's text.
Status write_new_file(const fs::path& path, std::string_view content);

// Whether `name` is one of the temporary names write_file_atomic gives
// (".<target name>.tmp-<16 hex digits>").
bool is_atomic_write_temp_name(std::string_view name);

// Removes what a crash between the write and the rename of write_file_atomic
// left in `dir`: regular files with its temporary names, nothing else. They
// may hold secrets. Gives how many were removed.
std::size_t remove_stale_temp_files(const fs::path& dir);

// Brings an existing folder of our own to mode 0700 and the regular files
// directly inside it to 0600; links and other entries are left alone.
// Nothing when the folder does not exist.
Status restrict_private_dir(const fs::path& dir);

// Reads a whole regular file of at most `max_bytes`. A link, a FIFO or a
// device is never opened for reading, so it can't block or redirect the read.
// Errors: the system's text; codes kFileNotFound (missing),
// kNotRegularFile ("not a regular file") and kFileTooLarge ("file too large").
Result<std::string> read_file_bounded(const fs::path& path, std::size_t max_bytes);

// Keeps a copy of the entry at `path` as "<name>.corrupt-<unix-ms>" beside it,
// leaving the entry itself in place (a hard link where the file system allows
// it, else a byte copy). Gives the copy's path.
Result<fs::path> keep_corrupt_copy(const fs::path& path);

// How a record's file is read back: the bound its reader takes and whether a
// text is one its reader uses. The writer of the record refuses what the
// reader would refuse, so a write that succeeds always loads back.
struct DataFileRules {
    std::size_t max_bytes = 0;
    bool (*usable)(std::string_view text) = nullptr;
};

// The one writer of the application's data files. Refuses, before anything
// changes, a text over the bound (code kFileTooLarge, "file too large (<n>
// bytes, at most <max>)"). When the file in place is one the reader can't use
// (unreadable, over the bound, not a regular file, or refused by `usable`), a
// copy of it is kept first with keep_corrupt_copy; if that fails the write
// fails and the file stays. Then writes atomically with mode 0600.
Status write_data_file(const fs::path& path, std::string_view content, const DataFileRules& rules);

// The user's private temporary folder: "<tmp>/pelk-<uid>", mode 0700, owned by
// us and not a link. Created on first use.
Result<fs::path> private_temp_dir();

// True when `path` is a regular file that only the user or root can change:
// the file and every folder above it (as written and as resolved) are owned by
// the user or root and not writable by group or others. A world-writable
// folder with the sticky bit (/tmp) is accepted, since others cannot replace
// entries that are not theirs. For scripts and models a program runs or loads.
bool is_trusted_script_path(const fs::path& path);

// A temporary file created exclusively (O_EXCL|O_NOFOLLOW, 0600) in the private
// temporary folder, named "<prefix><random hex><suffix>". Deleted on
// destruction unless released.
class TempFile {
public:
    static Result<TempFile> create(std::string_view prefix = "pelk_", std::string_view suffix = "");
    TempFile() = default;
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const fs::path& path() const { return path_; }
    // Keeps the file on disk and gives its path.
    fs::path release();

private:
    explicit TempFile(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

}  // namespace vantrel::util
