// The pending hook events: the file rules (type, extension, size, age),
// the record's strict reading, the time window, the order and the delete
// that decides delivery, with the call time pinned.
#include "cli_hooks/hook_events.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"

namespace vantrel::cli_hooks {
namespace {

using namespace std::chrono_literals;
using SysTime = std::chrono::system_clock::time_point;

// Runs the reader of pending hook events against real files in temporary folders, with the clock
// and, in one test, the delete function replaced through its options. A file passes through the
// checks on type, age, extension and size, then the strict reading of its record, then the time
// window, and its event is returned if the delete succeeds. Reading consumes the files, so what is
// left in the folder afterwards is checked along with the returned events. The record tests call
// read_hook_event_json directly, without any folder.
constexpr std::uint64_t kS = 1'718'000'000;
const SysTime kT = SysTime(std::chrono::seconds(kS)) + 250ms;

// The extra text goes just before the closing brace, so it has to start with a comma. It may
// repeat a member that is already there, which is how the duplicate case is made.
std::string event_json(std::uint64_t ts, std::string_view extra = "") {
    return R"({"agent":"claude","summary":"s","detail":"d","risk_level":"LOW","unix_ts":)" + std::to_string(ts) +
           std::string(extra) + "}";
}

void write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Sets the modification time to exactly `at` (no link followed).
void touch(const fs::path& path, SysTime at) {
    // Splits the time into seconds and nanoseconds and sets access and modification time alike.
    // Times before the epoch have to be whole seconds, as with -5s: a negative fraction would
    // leave a negative tv_nsec, which utimensat refuses.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The path member is initialised from dir, so dir has to be declared first.
struct Folder {
    testing::TempDir dir{"hook-events"};
    fs::path path = dir / "pending-completions";
    Folder() { fs::create_directory(path); }

    fs::path put(const std::string& name, std::string_view text, SysTime modified = kT - 1s) {
        const fs::path p = path / name;
        // The text is written before the time is set, because writing would move the modification
        // time to the real present.
        write(p, text);
        touch(p, modified);
        return p;
    }
    std::vector<HookTaskEvent> read(HookEventReadOptions options = {}) {
        // Pins the clock but keeps the other options the caller set, such as remove. A test that
        // needs a different clock calls read_pending_hook_events_in itself.
        options.now = [] { return kT; };
        return read_pending_hook_events_in(path, options);
    }
};

TEST(HookEventFiles, EachFileRuleOnItsOwn) {
    // Fills a valid record with spaces before its closing brace until it has exactly 8192 bytes,
    // the largest size still read. One more space behind the brace gives 8193 and is refused for
    // its size, not its syntax.
    const std::string padded_8192 = [] {
        std::string t = event_json(kS);
        t.insert(t.size() - 1, std::string(8192 - t.size(), ' '));
        return t;
    }();
    // Being returned and being left in place are separate results: a fresh file with another
    // extension is neither read nor deleted.
    struct Case {
        std::string name;
        std::string text;
        SysTime modified;
        bool returned;
        bool file_stays;
    };
    // The age rule also covers names that are not read: a.JSON stays after 1 second and is deleted
    // after 121. The extension has to match in case, and a name that is just .json does not count
    // as having it. An age of exactly 120 seconds still passes.
    const Case cases[] = {
        {"a.json", padded_8192, kT - 1s, true, false},
        {"a.json", padded_8192 + " ", kT - 1s, false, false},                // 8193: deleted unopened
        {"a.json", event_json(kS), kT - 120s, true, false},
        {"a.json", event_json(kS), kT - 120s - 1ns, false, false},           // too old: deleted unread
        {"a.json", event_json(kS), kT + 30s, true, false},                   // in the future: no age test
        {"a.JSON", event_json(kS), kT - 1s, false, true},
        {"a.json.tmp", event_json(kS), kT - 1s, false, true},
        {"noext", event_json(kS), kT - 1s, false, true},
        {".json", event_json(kS), kT - 1s, false, true},
        {"a.JSON", event_json(kS), kT - 121s, false, false},
        {"a.json.tmp", event_json(kS), kT - 121s, false, false},
        {"a.json", "{\"agent\":", kT - 1s, false, false},                    // partial: deleted, no event
        {"a.json", "", kT - 1s, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.text.size()));
        Folder f;
        const fs::path p = f.put(c.name, c.text, c.modified);
        EXPECT_EQ(f.read().size(), c.returned ? 1u : 0u);
        EXPECT_EQ(fs::exists(p), c.file_stays);
    }
}

TEST(HookEventFiles, LinksFoldersAndMissingFoldersAreLeftAlone) {
    Folder f;
    testing::TempDir elsewhere{"hook-target"};
    write(elsewhere / "real.json", event_json(kS));
    fs::create_symlink(elsewhere / "real.json", f.path / "link.json");
    fs::create_directory(f.path / "sub.json");
    write(f.path / "sub.json" / "inner.json", event_json(kS));
    // The folder is aged after its inner file is written, since creating an entry updates the
    // folder's own time. At 600 seconds it would be deleted if the age rule applied to folders.
    touch(f.path / "sub.json", kT - 600s);
    EXPECT_TRUE(f.read().empty());
    EXPECT_TRUE(fs::is_symlink(f.path / "link.json"));
    EXPECT_TRUE(fs::exists(elsewhere / "real.json"));
    EXPECT_TRUE(fs::exists(f.path / "sub.json" / "inner.json"));

    // Even an old link is not deleted: only regular files are.
    touch(f.path / "link.json", kT - 600s);
    EXPECT_TRUE(f.read().empty());
    EXPECT_TRUE(fs::is_symlink(f.path / "link.json"));

    testing::TempDir empty{"hook-none"};
    HookEventReadOptions options;
    options.now = [] { return kT; };
    // A missing folder gives an empty result and is not created by the read.
    EXPECT_TRUE(read_pending_hook_events_in(empty / "pending-completions", options).empty());
    EXPECT_FALSE(fs::exists(empty / "pending-completions"));
}

TEST(HookEventFiles, ReadsTheDataDirectoryFolder) {
    testing::TempHome home;
    EXPECT_TRUE(read_pending_hook_events().empty());
    EXPECT_FALSE(fs::exists(home.data_dir() / "pending-completions"));
    fs::create_directories(home.data_dir() / "pending-completions");
    // This test goes through the call without options, which uses the real clock, so the event
    // needs the present time to fall inside the window.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    write(home.data_dir() / "pending-completions" / "e.json", event_json(now));
    ASSERT_EQ(read_pending_hook_events().size(), 1u);
    EXPECT_TRUE(fs::is_empty(home.data_dir() / "pending-completions"));
}

TEST(HookEventFiles, EventTimeWindowAroundTheCall) {
    for (const std::int64_t offset : {-121, -120, 0, 120, 121}) {
        SCOPED_TRACE(offset);
        Folder f;
        // The signed offset is converted to unsigned before the addition; unsigned arithmetic
        // wraps, so kS + -121 still gives 121 seconds before kS.
        const fs::path p = f.put("e.json", event_json(kS + offset));
        // Both ends of the window are included, and an event outside it is dropped although its
        // file is deleted just the same.
        EXPECT_EQ(f.read().size(), offset == -121 || offset == 121 ? 0u : 1u);
        EXPECT_FALSE(fs::exists(p));
    }
}

TEST(HookEventFiles, ClockBeforeTheEpochCountsAsZero) {
    Folder f;
    // The call time of -3 seconds is taken as 0, so the window reaches up to 120: this event
    // passes and the one at 121 does not. The files are dated 2 seconds before the call, which
    // keeps the age rule out of it.
    f.put("a.json", event_json(120), SysTime(-5s));
    f.put("b.json", event_json(121), SysTime(-5s));
    HookEventReadOptions options;
    options.now = [] { return SysTime(-3s); };
    const auto events = read_pending_hook_events_in(f.path, options);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].unix_ts, 120u);
}

TEST(HookEventFiles, AFailedDeleteDropsTheEventAndKeepsTheFile) {
    Folder f;
    const fs::path kept = f.put("kept.json", event_json(kS));
    f.put("gone.json", event_json(kS, R"(,"session_id":"gone")"));
    HookEventReadOptions options;
    // Reports failure for one file and really deletes the other. An event whose file could not be
    // removed is held back, because the next read would find the same file and deliver it a second
    // time.
    options.remove = [&](const fs::path& p) { return p != kept && ::unlink(p.c_str()) == 0; };
    const auto events = f.read(options);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].session_id, "gone");
    EXPECT_TRUE(fs::exists(kept));
}

TEST(HookEventFiles, SortedByTimeThenObservedStably) {
    Folder f;
    // The file names run against the expected order, so sorting by name would fail. unix_ts
    // decides first, which puts 2.json in front; observed_at_ms then places 2 before 5.
    f.put("1.json", event_json(kS, R"(,"observed_at_ms":5,"session_id":"late")"));
    f.put("2.json", event_json(kS - 10, R"(,"session_id":"early")"));
    f.put("3.json", event_json(kS, R"(,"observed_at_ms":2,"session_id":"mid-a")"));
    f.put("4.json", event_json(kS, R"(,"observed_at_ms":2,"session_id":"mid-b")"));
    // Listing order decides between the two equal ones; take it from the folder.
    std::vector<std::string> listed;
    // The order of a directory listing is unspecified, so the expected order of the two equal
    // events is taken from this folder. It has to be listed before the read, which deletes the
    // files.
    for (const auto& e : fs::directory_iterator(f.path)) listed.push_back(e.path().filename().string());
    const bool three_first =
        std::find(listed.begin(), listed.end(), "3.json") < std::find(listed.begin(), listed.end(), "4.json");
    std::vector<std::string> ids;
    for (const auto& e : f.read()) ids.push_back(e.session_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"early", three_first ? "mid-a" : "mid-b", three_first ? "mid-b" : "mid-a",
                                             "late"}));
}

TEST(HookEventRecord, StrictReading) {
    // The five members an object must have, without braces, so that a case can append more or wrap
    // the text.
    const std::string base = R"("agent":"claude","summary":"s","detail":"d","risk_level":"LOW","unix_ts":7)";
    struct Case {
        std::string text;
        bool ok;
    };
    // Unknown members are accepted, repeated ones are not, and white space around the record is
    // fine while a byte order mark or trailing text is refused. unix_ts has to be an unsigned
    // integer: 18446744073709551615 is the largest 64-bit value and passes, one more fails. The
    // array form is read by position and takes 8 to 12 elements.
    const Case cases[] = {
        {"{" + base + "}", true},
        {" \t\r\n{" + base + "} \n", true},
        {"\xEF\xBB\xBF{" + base + "}", false},
        {"{" + base + R"(,"summary":"again"})", false},
        {"{" + base + R"(,"unknown":[1,{"x":2}]})", true},
        {R"({"agent":"c","summary":"s","detail":"d","risk_level":"L","unix_ts":-1})", false},
        {R"({"agent":"c","summary":"s","detail":"d","risk_level":"L","unix_ts":1.5})", false},
        {R"({"agent":"c","summary":"s","detail":"d","risk_level":"L","unix_ts":"7"})", false},
        {R"({"agent":"c","summary":"s","detail":"d","risk_level":"L","unix_ts":18446744073709551615})", true},
        {R"({"agent":"c","summary":"s","detail":"d","risk_level":"L","unix_ts":18446744073709551616})", false},
        {"{" + base + R"(,"observed_at_ms":-3})", false},
        {"{" + base + R"(,"local_images":["a",1]})", false},
        {"{" + base + R"(,"local_images":"a"})", false},
        {"{" + base + R"(,"summary2":1} x)", false},
        {R"({"summary":"s","detail":"d","risk_level":"L","unix_ts":7})", false},  // no agent
        {R"({"agent":"c","detail":"d","risk_level":"L","unix_ts":7})", false},
        {R"({"agent":"c","summary":"s","detail":"d","risk_level":"L"})", false},
        {R"(["sid","repo","Stop","c","s","d","L",7])", true},
        {R"(["sid","repo","Stop","c","s","d","L"])", false},
        {R"(["sid","repo","Stop","c","s","d","L",7,1,null,[],"n"])", true},
        {R"(["sid","repo","Stop","c","s","d","L",7,1,null,[],"n","x"])", false},
        {"\"text\"", false},
        {"[]", false},
        {R"(["sid"])", false},
        {R"(["sid","repo","Stop"])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_hook_event_json(c.text).ok(), c.ok);
    }
}

TEST(HookEventRecord, DefaultsAndMembers) {
    auto minimal = read_hook_event_json(R"({"agent":"codex","summary":"s","detail":"d","risk_level":"LOW",
        "unix_ts":9,"task_workspace":null})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(default_hook_event(), "Stop");
    EXPECT_EQ(minimal->event, "Stop");
    EXPECT_EQ(minimal->session_id, "");
    EXPECT_EQ(minimal->observed_at_ms, 0u);
    // An explicit null for this optional member reads the same as leaving it out.
    EXPECT_FALSE(minimal->task_workspace);
    EXPECT_TRUE(minimal->local_images.empty());

    auto full = read_hook_event_json(
        R"(["s1","web","PermissionRequest","claude","sum","det","HIGH",10,11,"/w",["/w/a.png"],"next"])");
    ASSERT_TRUE(full);
    // The array lists its values in the same order as the struct's fields, so all twelve can be
    // compared at once.
    const HookTaskEvent want{"s1", "web", "PermissionRequest", "claude", "sum", "det", "HIGH", 10, 11,
                             "/w",  {"/w/a.png"}, "next"};
    EXPECT_EQ(*full, want);
    // The shortest array stops after unix_ts; the four members behind it take the same defaults as
    // in an object.
    auto eight = read_hook_event_json(R"(["s1","web","Notification","claude","sum","det","HIGH",10])");
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->observed_at_ms, 0u);
    EXPECT_FALSE(eight->task_workspace);
    EXPECT_EQ(eight->next_step, "");
}

TEST(HookEventFiles, UnreadableEventsAreDeletedAndYieldNothing) {
    Folder f;
    f.put("noagent.json", R"({"summary":"s","detail":"d","risk_level":"L","unix_ts":)" + std::to_string(kS) + "}");
    f.put("bom.json", "\xEF\xBB\xBF" + event_json(kS));
    f.put("twice.json", event_json(kS, R"(,"summary":"x")"));
    f.put("good.json", event_json(kS));
    // Deleting does not depend on a successful reading: the three bad files go together with the
    // good one, so they are not tried again on the next read.
    EXPECT_EQ(f.read().size(), 1u);
    EXPECT_TRUE(fs::is_empty(f.path));
}

}  // namespace
}  // namespace vantrel::cli_hooks
