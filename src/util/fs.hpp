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

// Writes `content` to a temporary file in the same folder (created
// exclusively), fsyncs it, sets `mode` and renames it over `path`, so a crash
// leaves either the old file or the new one whole. The folder must exist.
// Error text: the system's error text.
Status write_file_atomic(const fs::path& path, std::string_view content, mode_t mode = 0600);

// Reads a whole regular file of at most `max_bytes`. Errors: the system's text,
// or "file too large" past the bound.
Result<std::string> read_file_bounded(const fs::path& path, std::size_t max_bytes);

// Moves an unreadable file aside as "<name>.corrupt-<unix-ms>" and gives the
// new path; nothing when the file is missing or cannot be moved.
std::optional<fs::path> keep_corrupt_copy(const fs::path& path);

// The user's private temporary folder: "<tmp>/pelk-<uid>", mode 0700, owned by
// us and not a link. Created on first use.
Result<fs::path> private_temp_dir();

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
