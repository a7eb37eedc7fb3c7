/*
 * Empties a folder of small JSON event files and returns the fresh events in time order.
 * read_pending_hook_events_in walks the folder, judges each regular file by age, extension and
 * size, then reads, parses and deletes it before the event is accepted. That order is what hands
 * an event to a single caller, since a failed delete drops the event. A bad file costs only itself
 * and the walk goes on.
 */
#include "cli_hooks/hook_events.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "settings/paths.hpp"
#include "util/json.hpp"

namespace vantrel::cli_hooks {

namespace {

using SysTime = std::chrono::system_clock::time_point;

std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool unlink_file(const fs::path& path) { return ::unlink(path.c_str()) == 0; }

// The whole file, or none: opened without following a link, without
// waiting on a FIFO put in its place since the status was taken, and
// checked again to be a regular file within the bound.
std::optional<std::string> read_small_regular_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    // fstat asks about the open descriptor and not the path, so the file checked is the file read
    // even if the name was replaced in between.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::uint64_t>(st.st_size) <= kMaxHookEventFileBytes) {
        // The extra byte makes growth visible: 8192 bytes end with got = 8192 and pass, while a
        // file grown to 8193 or more fills the buffer and is refused.
        std::string bytes(kMaxHookEventFileBytes + 1, '\0');
        std::size_t got = 0;
        bool failed = false;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            // A signal that interrupted the read is no failure; the same read is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A file that grew past the bound since its status is unreadable too.
        if (!failed && got <= kMaxHookEventFileBytes) {
            bytes.resize(got);
            out = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

SysTime modification_time(const struct stat& st) {
    // The sum is in nanoseconds and is cast to the clock's own tick, which is coarser on some
    // standard libraries.
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return SysTime(std::chrono::duration_cast<SysTime::duration>(since));
}

}  // namespace

std::string_view default_hook_event() { return "Stop"; }

Result<HookTaskEvent> read_hook_event_json(std::string_view text) {
    // nlohmann would skip the mark; the writer's format has no such byte.
    if (text.starts_with(kByteOrderMark)) return make_error("unexpected byte-order mark");
    VANTREL_TRY(util::Json value, util::parse_json_strict(text));
    // Reading starts from a default-built event, so a record without `event` comes out as "Stop".
    return util::read_record_value(HookTaskEvent{}, value, kHookTaskEventMembers);
}

fs::path pending_hook_folder() { return settings::app_data_dir() / kPendingHookFolder; }

std::vector<HookTaskEvent> read_pending_hook_events_in(const fs::path& folder, const HookEventReadOptions& options) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) return {};

    const SysTime t = options.now ? options.now() : std::chrono::system_clock::now();
    const auto since_epoch = t.time_since_epoch();
    // A clock set before 1970 gives 0; casting the negative count would wrap to a huge number.
    const std::uint64_t s =
        since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
    const auto remove = options.remove ? options.remove : std::function<bool(const fs::path&)>(unlink_file);
    const std::uint64_t max_skew = static_cast<std::uint64_t>(kHookEventMaxAge.count());

    std::vector<HookTaskEvent> events;
    // An error while stepping ends the walk and keeps the events gathered so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        struct stat st {};
        // lstat looks at the entry itself, so a link is skipped and left in place, whatever it
        // points to.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;

        const SysTime modified = modification_time(st);
        // Comes before the extension test, so stale files of any name are cleared. At exactly 120
        // seconds a file still stays; one dated in the future is not old and goes on.
        if (modified <= t && t - modified > kHookEventMaxAge) {
            (void)remove(path);
            continue;
        }
        const std::string name = path.filename().native();
        // A fresh file with another ending is left alone: "a.json.tmp" has the extension "tmp" and
        // stays until it is too old.
        const std::size_t dot = name.rfind('.');
        // A leading dot starts a hidden name, not an extension.
        if (dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != "json") continue;

        std::optional<HookTaskEvent> event;
        if (static_cast<std::uint64_t>(st.st_size) <= kMaxHookEventFileBytes) {
            if (auto text = read_small_regular_file(path)) {
                if (auto parsed = read_hook_event_json(*text)) event = std::move(*parsed);
            }
        }
        // Oversized, unreadable and malformed files are deleted here too, or every call would meet
        // them again. If the delete fails the event is dropped, because the next call would find
        // the same file.
        if (!remove(path)) continue;
        if (!event) continue;
        const std::uint64_t ts = event->unix_ts;
        // The values are unsigned, so the smaller is taken from the larger. With s = 1000, ts =
        // 1120 differs by 120 and is kept; ts = 879 differs by 121 and is dropped.
        if ((ts > s ? ts - s : s - ts) > max_skew) continue;
        events.push_back(std::move(*event));
    }

    // Stable: events equal in both keep the listing order.
    std::stable_sort(events.begin(), events.end(), [](const HookTaskEvent& a, const HookTaskEvent& b) {
        return std::pair(a.unix_ts, a.observed_at_ms) < std::pair(b.unix_ts, b.observed_at_ms);
    });
    return events;
}

std::vector<HookTaskEvent> read_pending_hook_events() { return read_pending_hook_events_in(pending_hook_folder()); }

}  // namespace vantrel::cli_hooks
