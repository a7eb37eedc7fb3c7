// The data-file helpers: reads that can't block or follow a link, the writer
// that refuses what its reader would refuse and keeps unusable files, and the
// start-up care of the data directory.
#include "util/fs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fifo.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace vantrel::util {
namespace {

namespace fs = std::filesystem;
using ::vantrel::testing::read_file;
using ::vantrel::testing::write_file;

// Reads the mode with lstat, so a link reports its own mode and not its target's. The mask drops
// the file type bits and keeps the permission, setuid, setgid and sticky bits, which lets callers
// compare with plain values such as 0600u. A path that can't be examined gives 0, the same as a
// file with no permissions at all.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sorted because directory_iterator gives entries in no fixed order. Dot files are listed too, so
// a temporary file left behind by a writer would show up in a comparison.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Matches by prefix only, whatever follows it: for data.json, each sibling whose name starts with
// "data.json.corrupt-" counts. Passing position 0 to rfind makes it test the start of the name
// alone.
std::vector<fs::path> corrupt_copies_of(const fs::path& file) {
    std::vector<fs::path> out;
    const std::string prefix = file.filename().string() + ".corrupt-";
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
}

// Looks at the first and last characters and parses nothing. "[1,2]" fails, while braces around
// twenty spaces pass, so a test can make a file unusable by its content or by its size separately.
bool json_object_text(std::string_view text) { return text.starts_with("{") && text.ends_with("}"); }

// The small bound of 16 bytes keeps both sides of the limit easy to build by hand. Ordinary
// payloads here stay under it, such as {"newer":1} with 11 bytes.
constexpr DataFileRules kRules{16, &json_object_text};

TEST(ReadFileBounded, RefusesWhatIsNotAPlainFileWithCodes) {
    testing::TempHome home;
    const fs::path dir = home.path();
    write_file(dir / "plain", "0123456789");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "plain", dir / "link");
    testing::make_fifo(dir / "fifo");
    struct Case {
        const char* name;
        std::size_t max;
        std::string_view code;  // empty: read
        const char* message;
    };
    // The file "plain" holds 10 bytes, so the first two rows show that the bound is inclusive: a
    // maximum of 10 reads it and 9 refuses it. The message is compared as well as the code,
    // because three different rows share one code.
    const Case cases[] = {
        {"plain", 10, "", ""},
        {"plain", 9, kFileTooLarge, "file too large"},
        {"missing", 10, kFileNotFound, "No such file or directory"},
        {"folder", 10, kNotRegularFile, "not a regular file"},
        {"link", 10, kNotRegularFile, "not a regular file"},  // never followed
        {"fifo", 10, kNotRegularFile, "not a regular file"},  // never waited on
    };
    for (const auto& c : cases) {
        // Starts as an error so that a read that never ran can't pass for a success, nor match one
        // of the expected codes.
        Result<std::string> r = make_error("not run");
        const bool in_time =
            testing::finishes_beside_fifo(dir / "fifo", [&] { r = read_file_bounded(dir / c.name, c.max); });
        ASSERT_TRUE(in_time) << c.name << " blocked the read";
        // The success row has to be settled here, since the checks below ask for an error that a
        // good result doesn't have.
        if (c.code.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().text();
            EXPECT_EQ(*r, "0123456789");
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code(), c.code) << c.name;
        EXPECT_EQ(r.error().text(), c.message) << c.name;
    }
}

TEST(WriteDataFile, RefusesOverTheBoundBeforeAnythingChanges) {
    testing::TempHome home;
    const fs::path file = home.path() / "data.json";
    ASSERT_TRUE(write_data_file(file, "{\"old\":1}", kRules));

    // The wrapping {"k":" and "} takes 8 bytes, so 8 letters give exactly 16. The text below has 9
    // letters and comes to 17, one byte too many.
    const std::string at_bound = "{\"k\":\"" + std::string(16 - 8, 'a') + "\"}";
    ASSERT_EQ(at_bound.size(), 16u);
    const std::string over = "{\"k\":\"" + std::string(16 - 7, 'a') + "\"}";

    auto refused = write_data_file(file, over, kRules);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), kFileTooLarge);
    EXPECT_EQ(refused.error().text(), "file too large (17 bytes, at most 16)");
    EXPECT_EQ(read_file(file), "{\"old\":1}");
    // The old file must be the only entry: a refused write leaves neither a temporary file nor a
    // corrupt copy.
    EXPECT_EQ(names_in(home.path()), std::vector<std::string>{"data.json"});

    // The same target now takes the 16 byte text. What it replaces is a usable file, so no copy is
    // expected.
    ASSERT_TRUE(write_data_file(file, at_bound, kRules));
    EXPECT_EQ(read_file(file), at_bound);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_TRUE(corrupt_copies_of(file).empty());
}

TEST(WriteDataFile, KeepsACopyOfAnUnusableFileBeforeReplacingIt) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string kept;  // content of the copy; empty for a FIFO
    };
    // Each row makes the existing file unusable in another way. The second is 22 bytes long and
    // passes the content check, so only the bound refuses it.
    const Case cases[] = {
        {"refused by the reader", [](const fs::path& p) { write_file(p, "[1,2]"); }, "[1,2]"},
        {"over the bound", [](const fs::path& p) { write_file(p, "{" + std::string(20, ' ') + "}"); },
         "{" + std::string(20, ' ') + "}"},
        // Without read permission (root reads it all the same, and the reader refuses it).
        {"unreadable", [](const fs::path& p) {
             write_file(p, "[\"secret\"]");
             ::chmod(p.c_str(), 0);
         }, "[\"secret\"]"},
        {"a FIFO", [](const fs::path& p) { testing::make_fifo(p); }, ""},
    };
    for (const auto& c : cases) {
        // A new home for each row, so that the count of copies below can't include one from an
        // earlier row.
        testing::TempHome home;
        const fs::path file = home.path() / "data.json";
        c.make(file);
        Status written = make_error("not run");
        // The target itself may be the FIFO, so the writer's look at the old file must not wait
        // for a peer.
        ASSERT_TRUE(testing::finishes_beside_fifo(file, [&] { written = write_data_file(file, "{\"new\":1}", kRules); }))
            << c.what;
        ASSERT_TRUE(written) << c.what << ": " << written.error().text();
        EXPECT_EQ(read_file(file), "{\"new\":1}") << c.what;
        auto copies = corrupt_copies_of(file);
        // Stops the test here if the count is wrong, because copies[0] is used next. The chmod
        // then makes the copy readable even if it carried over mode 0 from the original.
        ASSERT_EQ(copies.size(), 1u) << c.what;
        ::chmod(copies[0].c_str(), 0600);
        if (!c.kept.empty()) {
            EXPECT_EQ(read_file(copies[0]), c.kept) << c.what;
        }
        // A second write finds a usable file and keeps nothing more.
        ASSERT_TRUE(write_data_file(file, "{\"newer\":1}", kRules));
        EXPECT_EQ(corrupt_copies_of(file).size(), 1u) << c.what;
    }
}

TEST(WriteDataFile, UsableOrMissingFilesAreNotCopied) {
    testing::TempHome home;
    const fs::path file = home.path() / "data.json";
    ASSERT_TRUE(write_data_file(file, "{}", kRules));  // missing before
    ASSERT_TRUE(write_data_file(file, "{\"a\":1}", kRules));
    EXPECT_TRUE(corrupt_copies_of(file).empty());
    // A folder in the file's place is no file to keep; the write fails on it.
    fs::remove(file);
    // Puts a folder with something in it at the target's path, so a writer that cleared the way by
    // force would lose "inside".
    fs::create_directories(file / "inside");
    EXPECT_FALSE(write_data_file(file, "{}", kRules));
    EXPECT_TRUE(corrupt_copies_of(file).empty());
    EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST(StaleTempFiles, OnlyOurOwnTemporaryNamesAreRemoved) {
    testing::TempHome home;
    const fs::path dir = home.path() / "data";
    const std::string hex16 = "0123456789abcdef";
    struct Case {
        std::string name;
        bool removed;
    };
    // The files all get the same content, so only the name can decide. The accepted form is a dot,
    // a target name, ".tmp-" and exactly 16 lower-case hex digits.
    const Case cases[] = {
        {".desktop_config.json.tmp-" + hex16, true},
        {".characters.json.tmp-fedcba9876543210", true},
        {"desktop_config.json", false},
        {".desktop_config.json.tmp-" + hex16.substr(1), false},    // 15 digits
        {".desktop_config.json.tmp-" + hex16 + "0", false},        // 17 digits
        {".desktop_config.json.tmp-0123456789ABCDEF", false},      // not ours: upper case
        {"desktop_config.json.tmp-" + hex16, false},               // no leading dot
        {"..tmp-" + hex16, false},                                   // no target name
        {"notes.txt", false},
    };
    for (const auto& c : cases) write_file(dir / c.name, "api key");
    // A link or a folder with our name is left alone, and so is what it points to.
    write_file(home.path() / "outside", "keep");
    // This name and the next fit the pattern fully, so only the kind of entry can save them from
    // removal.
    fs::create_symlink(home.path() / "outside", dir / (".x.json.tmp-" + hex16));
    fs::create_directory(dir / (".y.json.tmp-" + hex16));

    // Two is the number of rows marked as removed; the link and the folder must not be counted.
    EXPECT_EQ(remove_stale_temp_files(dir), 2u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    // Asks about the link itself, as fs::exists would follow it and answer for the target.
    EXPECT_TRUE(fs::is_symlink(dir / (".x.json.tmp-" + hex16)));
    EXPECT_EQ(read_file(home.path() / "outside"), "keep");
    EXPECT_TRUE(fs::is_directory(dir / (".y.json.tmp-" + hex16)));
    EXPECT_EQ(remove_stale_temp_files(home.path() / "missing"), 0u);
}

TEST(RestrictPrivateDir, FolderTo0700AndItsFilesTo0600) {
    testing::TempHome home;
    const fs::path dir = home.path() / "data";
    // Modes are set with chmod after each entry is made, so the umask of the test run can't change
    // the starting point.
    fs::create_directories(dir / "sub");
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir / "sub").c_str(), 0755);
    write_file(dir / "open.json", "{}");
    ::chmod((dir / "open.json").c_str(), 0644);
    write_file(dir / "group.json", "{}");
    ::chmod((dir / "group.json").c_str(), 0660);
    write_file(home.path() / "elsewhere", "x");
    ::chmod((home.path() / "elsewhere").c_str(), 0644);
    fs::create_symlink(home.path() / "elsewhere", dir / "link");
    testing::make_fifo(dir / "fifo");
    ::chmod((dir / "fifo").c_str(), 0644);

    Status st = make_error("not run");
    // Opening a FIFO can wait for its other end, so the walk over the folder is run under the same
    // time check.
    ASSERT_TRUE(testing::finishes_beside_fifo(dir / "fifo", [&] { st = restrict_private_dir(dir); }));
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "open.json"), 0600u);
    EXPECT_EQ(mode_of(dir / "group.json"), 0600u);
    EXPECT_EQ(mode_of(home.path() / "elsewhere"), 0644u);  // a link is not followed
    EXPECT_EQ(mode_of(dir / "fifo"), 0644u);               // only regular files
    EXPECT_EQ(mode_of(dir / "sub"), 0755u);                // only the folder itself
    // A missing folder counts as success and must not be created on the way.
    EXPECT_TRUE(restrict_private_dir(home.path() / "missing"));
    EXPECT_FALSE(fs::exists(home.path() / "missing"));
}

}  // namespace
}  // namespace vantrel::util
