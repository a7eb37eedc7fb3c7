#pragma once
// The notes in the export folder, as the LAN server and the notes page see
// them: a listing, a search and the read of one note. Every call scans the
// folder and reads the notes again (no index). Only regular files directly
// in the folder count (by lstat: no links, FIFOs or devices), named without a
// leading "." and ending ".md" (case-sensitive). Blocking.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace vantrel::recorder_notes {

// A larger note is listed with an empty snippet, skipped by the search and
// never read.
inline constexpr std::uint64_t kRecorderNoteMaxBytes = 16u << 20;
inline constexpr std::size_t kListSnippetChars = 180;
inline constexpr std::size_t kSearchSnippetChars = 220;

struct RecorderNote {
    std::string name;  // the file name without ".md"
    std::string path;  // folder / file name
    std::uint64_t size_bytes = 0;
    std::string snippet;  // first characters; empty when not UTF-8 text

    bool operator==(const RecorderNote&) const = default;
};

// Sorted by name, descending (bytes): date-named notes newest first. Empty
// when the folder can't be listed.
std::vector<RecorderNote> list_recorder_notes(const std::filesystem::path& folder);
// Notes whose text, lower-cased (Unicode's full default mapping), holds the
// trimmed, lower-cased query; a blank query gives the listing.
std::vector<RecorderNote> search_recorder_notes(const std::filesystem::path& folder, std::string_view query);
// The text of the named note (name with its ".md"), or none: a name that is
// blank after trimming, holds a control character, "..", "/" or "\", or does
// not name a note of the folder as above.
std::optional<std::string> is_safe_note_name(const std::filesystem::path& folder, std::string_view name);

// [{name, path, size_bytes, snippet}, ...] in the list's order.
util::Json recorder_note_json(const std::vector<RecorderNote>& notes);

// Unicode's full default lower-casing (ICU, root locale) of UTF-8 text.
std::string unicode_lower(std::string_view text);

}  // namespace vantrel::recorder_notes
