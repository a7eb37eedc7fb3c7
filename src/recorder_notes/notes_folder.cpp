/*
 * Lists, searches and reads note files by scanning the folder afresh on each call. A call opens
 * the folder once, then lists entries and opens notes relative to that descriptor, so a folder
 * renamed halfway through doesn't split the work between two places. Listing and search collect
 * raw file names with sizes first, then read the texts, and finish with the same sort. File
 * trouble doesn't surface as an error: a note that can't be read loses its snippet or drops out of
 * the search, and a folder that can't be opened gives an empty result.
 */
#include "recorder_notes/notes_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <unicode/ucasemap.h>

#include "util/text.hpp"

namespace vantrel::recorder_notes {

namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice, and the second close could hit an unrelated file opened in
// between.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

struct DirCloser {
    // closedir also closes the descriptor that was handed to fdopendir, so that descriptor must
    // have no other owner.
    void operator()(DIR* d) const { ::closedir(d); }
};

// The folder, opened once: every note is then looked up relative to it, so a
// name can only ever reach an entry directly inside it.
int open_folder(const fs::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool is_note_file_name(std::string_view name) {
    // "a.md" passes with four bytes; ".md" and ".x.md" don't. note_of relies on this check when it
    // cuts three bytes off the end.
    return name.size() > 3 && name.front() != '.' && name.ends_with(".md");
}

// A regular file of the folder (by lstat) and its size.
std::optional<std::uint64_t> regular_file_size(int dir, const char* name) {
    struct stat st{};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// The whole note when it is a regular file within the bound and UTF-8 text.
// O_NONBLOCK and O_NOFOLLOW: an entry swapped for a FIFO or a link since it
// was listed is neither waited on nor followed.
std::optional<std::string> read_note_text(int dir, const char* name) {
    Fd fd{::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC)};
    if (fd.fd < 0) return std::nullopt;
    struct stat st{};
    // Checked on the open descriptor, so the type and size belong to the very file that is read
    // below, whatever the name points to by now.
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > kRecorderNoteMaxBytes) return std::nullopt;
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0) {
            // A signal arrived before any data; nothing was consumed, so the read is simply
            // repeated.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        // The file can grow after fstat, so the bound is applied again before each append; out
        // never exceeds 16777216 bytes.
        if (out.size() + static_cast<std::size_t>(n) > kRecorderNoteMaxBytes) return std::nullopt;
        out.append(buf, static_cast<std::size_t>(n));
    }
    if (!util::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// Cuts at a length computed by the UTF-8 helper rather than at byte n, since a plain byte cut
// could split a multi-byte character and leave invalid text for the JSON reply.
std::string first_chars(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, util::utf8_prefix_bytes(text, n)));
}

// Keeps the name's raw bytes, because the later openat needs exactly those; the RecorderNote made
// from it holds cleaned-up text.
struct FolderEntry {
    std::string file_name;
    std::uint64_t size = 0;
};

// The note files of an open folder; empty when it can't be listed.
std::vector<FolderEntry> note_entries(int dir) {
    std::vector<FolderEntry> out;
    // The directory stream takes over its descriptor and closes it at the end, while the caller
    // still needs dir for openat, so the stream gets a duplicate.
    const int listing = ::dup(dir);
    if (listing < 0) return out;
    std::unique_ptr<DIR, DirCloser> d(::fdopendir(listing));
    // When fdopendir fails it hasn't taken ownership, so the duplicate must be closed by hand.
    if (!d) {
        ::close(listing);
        return out;
    }
    while (const dirent* e = ::readdir(d.get())) {
        const std::string_view name(e->d_name);
        if (!is_note_file_name(name)) continue;
        auto size = regular_file_size(dir, e->d_name);
        // Covers links, subfolders and also an entry that vanished between readdir and lstat.
        if (!size) continue;
        // The name is copied because the next readdir may overwrite the dirent that it views.
        out.push_back({std::string(name), *size});
    }
    return out;
}

RecorderNote note_of(const fs::path& folder, const FolderEntry& entry) {
    RecorderNote note;
    const std::string_view file_name(entry.file_name);
    note.name = util::utf8_lossy(file_name.substr(0, file_name.size() - 3));
    note.path = util::utf8_lossy((folder / entry.file_name).string());
    note.size_bytes = entry.size;
    return note;
}

void sort_notes(std::vector<RecorderNote>& notes) {
    // With plain byte order reversed, "2024-05-02" comes before "2024-05-01". Names can become
    // equal once invalid bytes are replaced; the stable sort then keeps them in directory order.
    std::stable_sort(notes.begin(), notes.end(), [](const RecorderNote& a, const RecorderNote& b) { return a.name > b.name; });
}

const UCaseMap* root_case_map() {
    struct Closer {
        void operator()(UCaseMap* m) const { ucasemap_close(m); }
    };
    // Opened once, on first use; C++ makes that initialisation thread-safe. A failed open is
    // remembered too: the pointer stays null and later calls use the ASCII fallback.
    static const std::unique_ptr<UCaseMap, Closer> map = [] {
        UErrorCode err = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &err);
        if (U_FAILURE(err)) m = nullptr;
        return std::unique_ptr<UCaseMap, Closer>(m);
    }();
    return map.get();
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    const UCaseMap* map = root_case_map();
    // ICU takes int32_t lengths. At half of INT32_MAX the buffer of one and a half times the text
    // plus 16 still fits in one.
    if (!map || text.size() > static_cast<std::size_t>(INT32_MAX / 2)) return util::ascii_lower(text);
    // Lower-casing can lengthen UTF-8 text, hence the spare room: 100 bytes of input get a buffer
    // of 166.
    std::string out(text.size() + text.size() / 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                               static_cast<int32_t>(text.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR && n > 0) {
            // On overflow ICU reports the length it needs, so the second attempt has exactly
            // enough room. A missing terminator is only a warning in ICU and doesn't count as
            // failure.
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(err)) break;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return util::ascii_lower(text);
}

std::vector<RecorderNote> list_recorder_notes(const fs::path& folder) {
    std::vector<RecorderNote> notes;
    Fd dir{open_folder(folder)};
    if (dir.fd < 0) return notes;
    for (const FolderEntry& entry : note_entries(dir.fd)) {
        RecorderNote note = note_of(folder, entry);
        // Spares opening a file already known to be too big; the note itself is still listed.
        if (entry.size <= kRecorderNoteMaxBytes)
            if (auto text = read_note_text(dir.fd, entry.file_name.c_str()))
                note.snippet = first_chars(*text, kListSnippetChars);
        notes.push_back(std::move(note));
    }
    sort_notes(notes);
    return notes;
}

std::vector<RecorderNote> search_recorder_notes(const fs::path& folder, std::string_view query) {
    const std::string needle = unicode_lower(util::trim_unicode(query));
    // Tested after trimming, so a query of spaces gives the full listing, with its shorter
    // snippets of 180 characters instead of 220.
    if (needle.empty()) return list_recorder_notes(folder);
    std::vector<RecorderNote> notes;
    Fd dir{open_folder(folder)};
    if (dir.fd < 0) return notes;
    for (const FolderEntry& entry : note_entries(dir.fd)) {
        if (entry.size > kRecorderNoteMaxBytes) continue;
        auto text = read_note_text(dir.fd, entry.file_name.c_str());
        // Both sides go through unicode_lower, so the byte search ignores case. Only the text is
        // searched, not the file name.
        if (!text || unicode_lower(*text).find(needle) == std::string::npos) continue;
        RecorderNote note = note_of(folder, entry);
        // The snippet is the start of the original text, not the place of the match, and keeps its
        // capitals.
        note.snippet = first_chars(*text, kSearchSnippetChars);
        notes.push_back(std::move(note));
    }
    sort_notes(notes);
    return notes;
}

// Answers the note's text rather than a yes or no. The control check comes before trimming, so a
// name ending in a line feed is refused instead of being tidied into a valid one. The ".." test
// looks anywhere in the name, so "a..b.md" is refused as well.
std::optional<std::string> is_safe_note_name(const fs::path& folder, std::string_view name) {
    // A %00 or line feed would cut or bend the name in the calls below.
    if (util::has_control_or_invalid(name)) return std::nullopt;
    const std::string_view n = util::trim_unicode(name);
    if (n.empty() || n.find("..") != std::string_view::npos || n.find('/') != std::string_view::npos ||
        n.find('\\') != std::string_view::npos || !is_note_file_name(n))
        return std::nullopt;
    Fd dir{open_folder(folder)};
    if (dir.fd < 0) return std::nullopt;
    const std::string file_name(n);
    // Looking at the entry first means that a device or FIFO is refused without being opened.
    if (!regular_file_size(dir.fd, file_name.c_str())) return std::nullopt;
    return read_note_text(dir.fd, file_name.c_str());
}

util::Json recorder_note_json(const std::vector<RecorderNote>& notes) {
    // Created as an array up front, so an empty list gives [] and not null.
    util::Json out = util::Json::array();
    for (const RecorderNote& note : notes) {
        util::Json j = util::Json::object();
        j["name"] = note.name;
        j["path"] = note.path;
        j["size_bytes"] = note.size_bytes;
        j["snippet"] = note.snippet;
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace vantrel::recorder_notes
