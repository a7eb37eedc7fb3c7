/*
 * Exercises the small helpers that the rest of the program stores and identifies data with:
 * Base64, strict JSON, file writing and reading, temporary files, random ids and the locked value.
 * The file tests work on real files in a fresh folder each and look at content, mode bits and the
 * number of entries left behind. Some of them change state of the whole process, namely the
 * file-size limit, a signal handler and TMPDIR, and put it back or clear it before they end.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/random.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::util;

namespace {

using ::vantrel::testing::TempDir;

using ::vantrel::testing::read_file;

}  // namespace

TEST(Base64, EncodesAndDecodesStrictly) {
    struct Case {
        std::string plain;
        // The last plain text gives its length explicitly, because its zero byte would otherwise
        // end the string after one character.
        std::string encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.plain), c.encoded);
        auto back = base64_decode(c.encoded);
        ASSERT_TRUE(back) << c.encoded;
        EXPECT_EQ(std::string(back->begin(), back->end()), c.plain);
    }
    // Refused are missing or misplaced padding, data after padding, white space, the URL alphabet
    // and unused bits that are not zero. In "Zh==" the h is 33, binary 100001, and its low four
    // bits belong to no byte; "Zg==" has 32, binary 100000, and is the one accepted spelling of
    // "f".
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9v\n", "Zm 9v", "Zh==", "Zm9=", "Zm-_", "=Zg="}) {
        EXPECT_FALSE(base64_decode(bad)) << bad;
    }
}

TEST(StrictJson, RefusesWhatRecordsMustNotAccept) {
    constexpr std::string_view kNames[] = {"custom_names"};
    const StrictJsonOptions names_map{.map_members = kNames};
    struct Case {
        const char* text;
        const char* error_part;  // nullptr: accepted
        bool map_option = false;  // the reader names "custom_names" a map
    } cases[] = {
        {R"({"a":1,"b":[true,null]})", nullptr},
        {"  {}  \n", nullptr},
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"x":{"a":1,"a":2}})", "duplicate field `a`"},
        // The reader knows no record: without the option a map is an object like any other.
        {R"({"custom_names":{"en":"A","en":"B"}})", "duplicate field `en`"},
        {R"({"p":{"custom_names":{"en":"A","en":"B"}}})", "duplicate field `en`"},
        // A map named by the option keeps the later value; its members' own objects stay strict.
        {R"({"custom_names":{"en":"A","en":"B"}})", nullptr, true},
        {R"({"p":{"custom_names":{"en":"A","en":"B"}}})", nullptr, true},
        {R"({"other":{"en":"A","en":"B"}})", "duplicate field `en`", true},
        {R"({"custom_names":{"en":{"a":1,"a":2}}})", "duplicate field `a`", true},
        {R"({"custom_names":1,"custom_names":2})", "duplicate field `custom_names`", true},
        {R"({"custom_names":[{"a":1,"a":2}]})", "duplicate field `a`", true},
        {R"({"a":1} x)", "trailing characters"},
        {R"({"a":1}{})", "trailing characters"},
        // A cut-off or empty text says it ended early, never "trailing characters".
        {R"({"a":)", "unexpected end of input"},
        {R"({"a":[1,)", "unexpected end of input"},
        {"", "unexpected end of input"},
    };
    for (const auto& c : cases) {
        auto r = c.map_option ? parse_json_strict(c.text, names_map) : parse_json_strict(c.text);
        if (!c.error_part) {
            EXPECT_TRUE(r) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            // Only a part of the message is compared, so the parser may put more text, such as a
            // position, around it.
            EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << r.error().text();
        }
    }
    // Within the named map the second "en" replaces the first, and the "ja" between them is kept.
    EXPECT_EQ((*parse_json_strict(R"({"custom_names":{"en":"A","ja":"C","en":"B"}})", names_map))["custom_names"],
              (Json{{"en", "B"}, {"ja", "C"}}));
    // The brackets balance, so the 300 levels of nesting are the only reason left to refuse this
    // text.
    std::string deep(300, '[');
    deep += std::string(300, ']');
    EXPECT_FALSE(parse_json_strict(deep));
}

TEST(StrictJson, TypedReadsKeepIntegerWidths) {
    // The numbers sit on the edges of the widths: 300 is over the u8 maximum of 255, and big is
    // the u64 maximum, which no signed 64-bit integer can hold.
    auto v = *parse_json_strict(R"({"u":300,"neg":-1,"frac":2.5,"exp":1e2,"s":"7","big":18446744073709551615})");
    EXPECT_EQ(read_json_int<std::uint32_t>(v["u"]).value(), 300u);
    EXPECT_EQ(read_json_int<std::uint8_t>(v["u"]).error().text(), "invalid value: integer `300`, expected u8");
    EXPECT_EQ(read_json_int<std::uint16_t>(v["neg"]).error().text(), "invalid value: integer `-1`, expected u16");
    EXPECT_EQ(read_json_int<std::int64_t>(v["neg"]).value(), -1);
    EXPECT_EQ(read_json_int<std::uint32_t>(v["frac"]).error().text(),
              "invalid type: floating point `2.5`, expected u32");
    // 1e2 equals 100, but a number written with an exponent is not taken as an integer.
    EXPECT_FALSE(read_json_int<std::uint32_t>(v["exp"]));
    EXPECT_EQ(read_json_int<std::uint32_t>(v["s"]).error().text(), "invalid type: string \"7\", expected u32");
    EXPECT_FALSE(read_json_int<std::int64_t>(v["big"]));
    EXPECT_EQ(read_json_int<std::uint64_t>(v["big"]).value(), 18446744073709551615ull);
    EXPECT_EQ(read_json_string(v["u"]).error().text(), "invalid type: integer `300`, expected a string");
    EXPECT_EQ(read_json_bool(Json(nullptr)).error().text(), "invalid type: null, expected a boolean");
}

TEST(AtomicWrite, ReplacesWholeAndPrivately) {
    // Without the disk sync the file is replaced the same way.
    for (auto durability : {Durability::synced, Durability::rename_only}) {
        // A new folder for each durability keeps the entry count below free of files from the
        // round before.
        TempDir dir;
        auto file = dir.path() / "data.json";
        ASSERT_TRUE(write_file_atomic(file, "first", 0600, durability));
        ASSERT_TRUE(write_file_atomic(file, "second", 0600, durability));
        EXPECT_EQ(read_file(file), "second");
        struct stat st{};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask keeps the permission bits only; st_mode also holds the file type.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // No temporary file is left behind.
        int entries = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, 1);
    }
}

TEST(AtomicWrite, FailureLeavesOldFileWhole) {
    TempDir dir;
    auto file = dir.path() / "data.json";
    ASSERT_TRUE(write_file_atomic(file, "old content"));
    // A full disk, as the file-size limit makes it (works for root too).
    struct rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write call fails instead and the error can be returned.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the handler are restored, because
    // both hold for the whole process and the limit would also hit test output that goes to a
    // file.
    auto st = write_file_atomic(file, "new content that does not fit");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(st);
    EXPECT_EQ(read_file(file), "old content");
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    // One entry means that the failed write also removed its unfinished temporary file.
    EXPECT_EQ(entries, 1);
}

// The leftover must neither be read in place of the real file nor keep the next write from
// succeeding.
TEST(AtomicWrite, StaleTemporaryFileDoesNotDisturb) {
    TempDir dir;
    auto file = dir.path() / "data.json";
    ASSERT_TRUE(write_file_atomic(file, "old"));
    // What a crash between write and rename leaves behind.
    std::ofstream(dir.path() / ".data.json.tmp-0000000000000000") << "half";
    EXPECT_EQ(read_file(file), "old");
    ASSERT_TRUE(write_file_atomic(file, "new"));
    EXPECT_EQ(read_file(file), "new");
}

TEST(Files, BoundedReadAndCorruptCopy) {
    TempDir dir;
    auto file = dir.path() / "x.json";
    std::ofstream(file) << "0123456789";
    // The bound is inclusive: ten bytes pass with a limit of 10 and fail with 9.
    EXPECT_EQ(read_file_bounded(file, 10).value(), "0123456789");
    EXPECT_EQ(read_file_bounded(file, 9).error().text(), "file too large");
    EXPECT_EQ(read_file_bounded(file, 9).error().code(), kFileTooLarge);
    EXPECT_FALSE(read_file_bounded(dir.path() / "missing", 10));
    // A folder is an error too, not an empty file.
    EXPECT_FALSE(read_file_bounded(dir.path(), 10));

    // The copy leaves the file where it is.
    auto kept = keep_corrupt_copy(file);
    ASSERT_TRUE(kept);
    EXPECT_EQ(read_file(file), "0123456789");
    // Only the start of the copy's name is fixed; what follows the dash is left open.
    EXPECT_EQ(kept->filename().string().rfind("x.json.corrupt-", 0), 0u);
    EXPECT_EQ(read_file(*kept), "0123456789");
    EXPECT_FALSE(keep_corrupt_copy(dir.path() / "missing"));
}

TEST(Files, PrivateDirsAndTempFiles) {
    TempDir dir;
    // Neither a nor b exists yet, so the call has to create the missing parent as well.
    auto nested = dir.path() / "a" / "b";
    ASSERT_TRUE(ensure_private_dir(nested));
    struct stat st{};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::setenv("TMPDIR", dir.path().c_str(), 1);
    // Declared outside the inner scope so that the path can still be checked once both TempFile
    // objects are gone.
    fs::path kept;
    {
        auto t = TempFile::create("pelk_", ".wav");
        ASSERT_TRUE(t) << t.error().text();
        EXPECT_EQ(t->path().filename().string().rfind("pelk_", 0), 0u);
        EXPECT_EQ(t->path().extension(), ".wav");
        ASSERT_EQ(::stat(t->path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        auto gone = t->path();
        auto t2 = TempFile::create("pelk_", ".wav");
        ASSERT_TRUE(t2);
        // The first file still exists here, so the same prefix and extension must lead to another
        // name.
        EXPECT_NE(t2->path(), gone);
        // release gives up ownership and returns the path, so the destructor of t2 leaves the file
        // in place.
        kept = t2->release();
        // t is removed on scope exit, t2 was released.
        (void)gone;
    }
    EXPECT_TRUE(fs::exists(kept));
    // A private folder someone else could write into is refused.
    auto priv = private_temp_dir();
    ASSERT_TRUE(priv);
    ::chmod(priv->c_str(), 0777);
    // The folder exists and belongs to the test, so the widened mode alone must cause the refusal.
    EXPECT_FALSE(private_temp_dir());
    ::chmod(priv->c_str(), 0700);
    ::unsetenv("TMPDIR");
}

TEST(Random, HexIdsAreFreshAndLowerCase) {
    auto a = random_hex(16), b = random_hex(16);
    ASSERT_TRUE(a && b);
    // The argument counts bytes, and each byte becomes two digits: 16 give 32.
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Guarded, WritersDoNotLoseUpdates) {
    Guarded<int> g(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // The increment reads, adds and stores, so all of it has to run inside write; if the
            // threads could interleave there, some of the 8 times 1000 steps would be lost.
            for (int i = 0; i < 1000; ++i) g.write([](int& v) { ++v; });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(g.snapshot(), 8000);
}

TEST(Random, HexIdIs32LowerCaseHexDigits) {
    auto a = vantrel::util::random_hex_id();
    auto b = vantrel::util::random_hex_id();
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a->size(), 32u);
    EXPECT_TRUE(std::all_of(a->begin(), a->end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    EXPECT_NE(*a, *b);
}

