// The notes folder scan: which entries count as notes, their order, the
// snippets, the Unicode search and the read's name checks, with the size
// bound on both sides.
#include "recorder_notes/notes_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fifo.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::recorder_notes {
namespace {

namespace fs = std::filesystem;
using vantrel::testing::write_file;

// The count is in units, so a repeated "会" takes three bytes each time.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// The order is kept, so a comparison with a list of names checks the sorting as well.
std::vector<std::string> names(const std::vector<RecorderNote>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.name);
    return out;
}

// The notes folder lies one level below the temporary root, which leaves room for files outside it
// that the scan and the read must not reach.
struct NotesFolder : ::testing::Test {
    vantrel::testing::TempDir root{"vantrel-notes"};
    fs::path dir = root.path() / "notes";
    void SetUp() override { fs::create_directories(dir); }
    // The name is given with its ending, while RecorderNote::name comes back without it.
    void note(const std::string& name, std::string_view text) const { write_file(dir / name, text); }
};

TEST_F(NotesFolder, OnlyRegularMarkdownFilesDirectlyInsideCount) {
    note("b.md", "bee");
    note("a.md", "ay");
    note("c.MD", "upper");
    note("notes.txt", "text");
    note(".hidden.md", "hidden");
    note(".md", "dot");
    note("a.b.md", "dotted");
    fs::create_directories(dir / "sub.md");
    write_file(dir / "sub" / "deep.md", "deep");
    write_file(root.path() / "outside.md", "secret outside");
    // One link leads out of the folder and the other to a note inside it; neither counts, so the
    // target makes no difference.
    fs::create_symlink(root.path() / "outside.md", dir / "x.md");
    fs::create_symlink(dir / "a.md", dir / "alias.md");
    vantrel::testing::make_fifo(dir / "p.md");

    std::vector<RecorderNote> listed;
    // Opening a FIFO to read waits until a writer comes. The helper therefore runs the call beside
    // it and reports whether it finished, so a scan that opens "p.md" fails the test instead of
    // hanging it.
    ASSERT_TRUE(vantrel::testing::finishes_beside_fifo(dir / "p.md", [&] { listed = list_recorder_notes(dir); }));
    // The names are sorted without their ending: "a.b" comes before "a", while the whole names in
    // descending order would put "a.md" before "a.b.md".
    EXPECT_EQ(names(listed), (std::vector<std::string>{"b", "a.b", "a"}));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], (RecorderNote{"b", (dir / "b.md").string(), 3, "bee"}));

    std::vector<RecorderNote> found;
    ASSERT_TRUE(vantrel::testing::finishes_beside_fifo(dir / "p.md", [&] { found = search_recorder_notes(dir, "e"); }));
    // "ay" holds no "e", but the texts "upper", "text", "hidden" and "secret outside" do, so an
    // entry counted by mistake would turn up here.
    EXPECT_EQ(names(found), (std::vector<std::string>{"b", "a.b"}));

    for (const char* name : {"x.md", "alias.md", ".hidden.md", "p.md", "c.MD", "notes.txt", "sub.md", ".md"}) {
        std::optional<std::string> text;
        // Despite its name the function returns the note's text, or nothing when the name or the
        // entry is refused.
        ASSERT_TRUE(vantrel::testing::finishes_beside_fifo(dir / "p.md", [&] { text = is_safe_note_name(dir, name); }));
        EXPECT_FALSE(text) << name;
    }
}

TEST_F(NotesFolder, SortedByNameDescendingBytes) {
    for (const char* n : {"2026-01-02.md", "2026-01-10.md", "B.md", "a.md", "é.md", "Z.md"}) note(n, "x");
    // Byte order puts "é", whose first byte is 0xC3, above all ASCII letters, and small letters
    // above capitals. Dated names come newest first because their digits are padded: "-10" stands
    // above "-02".
    EXPECT_EQ(names(list_recorder_notes(dir)),
              (std::vector<std::string>{"é", "a", "Z", "B", "2026-01-10", "2026-01-02"}));
}

TEST_F(NotesFolder, SnippetsCountCharactersNotBytes) {
    const std::string text = repeat("会", 250) + repeat("x", 250);  // 500 characters
    note("n.md", text);
    const auto listed = list_recorder_notes(dir);
    ASSERT_EQ(listed.size(), 1u);
    // The listing keeps 180 characters, which are 540 bytes here; a cut by bytes would end much
    // earlier.
    EXPECT_EQ(listed[0].snippet, repeat("会", 180));
    EXPECT_EQ(listed[0].size_bytes, text.size());
    const auto found = search_recorder_notes(dir, "x");
    ASSERT_EQ(found.size(), 1u);
    // A search hit gets 220 characters, counted from the start of the text and not from the match,
    // which lies behind character 250.
    EXPECT_EQ(found[0].snippet, repeat("会", 220));
    note("short.md", "ab");
    // "short" sorts above "n", so the new note is the first entry.
    EXPECT_EQ(list_recorder_notes(dir)[0].snippet, "ab");
}

TEST_F(NotesFolder, TextThatIsNotUtf8IsListedBareSkippedAndNotRead) {
    // The byte 0xFF cannot occur in UTF-8. The text has 8 + 1 + 6 = 15 bytes, and the size is
    // still reported although the snippet stays empty.
    note("bad.md", "meeting \xff notes");
    const auto listed = list_recorder_notes(dir);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].snippet, "");
    EXPECT_EQ(listed[0].size_bytes, 15u);
    EXPECT_TRUE(search_recorder_notes(dir, "meeting").empty());
    EXPECT_FALSE(is_safe_note_name(dir, "bad.md"));
}

TEST_F(NotesFolder, SizeBoundOnBothSides) {
    // "needle" has six letters, so the filling of the limit minus 6 lands exactly on the limit,
    // and minus 5 one byte above it.
    note("at.md", "needle" + std::string(kRecorderNoteMaxBytes - 6, 'a'));
    note("over.md", "needle" + std::string(kRecorderNoteMaxBytes - 5, 'a'));
    const auto listed = list_recorder_notes(dir);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "over");
    EXPECT_EQ(listed[0].snippet, "");
    EXPECT_EQ(listed[0].size_bytes, kRecorderNoteMaxBytes + 1);
    // The 6 letters and 174 fillers make up the 180 characters of a listing snippet.
    EXPECT_EQ(listed[1].snippet, "needle" + std::string(174, 'a'));
    // Both files hold the word, but the one above the limit is not searched, although the listing
    // still shows its name and size.
    EXPECT_EQ(names(search_recorder_notes(dir, "NEEDLE")), (std::vector<std::string>{"at"}));
    EXPECT_TRUE(is_safe_note_name(dir, "at.md"));
    EXPECT_FALSE(is_safe_note_name(dir, "over.md"));
}

TEST_F(NotesFolder, SearchLowerCasesBothSidesWithUnicodeRules) {
    note("m.md", "Agenda: MEETING at noon");
    note("g.md", "ÄRGER ÜBER ΣΟΦΙΑ");
    note("i.md", "İstanbul");
    note("n.md", "nothing here");
    // The query is trimmed and then matched as one piece, spaces included: "ärger ü" runs across
    // two words.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Meeting", {"m"}},
        {"  meeting  ", {"m"}},
        {"ärger ü", {"g"}},
        {"σοφια", {"g"}},
        {"i\u0307stanbul", {"i"}},  // İ lowers to i and a combining dot
        {"HERE", {"n"}},
        {"absent", {}},
        {"m.md", {}},  // file names are not searched
    };
    for (const auto& [q, want] : cases) EXPECT_EQ(names(search_recorder_notes(dir, q)), want) << q;
    // A blank query is the listing, with listing snippets.
    EXPECT_EQ(search_recorder_notes(dir, " \t "), list_recorder_notes(dir));
}

TEST_F(NotesFolder, UnicodeLower) {
    EXPECT_EQ(unicode_lower("ABC ÄÖ Σ"), "abc äö σ");
    EXPECT_EQ(unicode_lower("İ"), "i\u0307");  // grows by a byte
    // "İ" has two bytes and its lower-case form three, so 2,000 bytes grow to 3,000; a result
    // buffer sized by the input would be too small.
    EXPECT_EQ(unicode_lower(repeat("İ", 1000)), repeat("i\u0307", 1000));
    EXPECT_EQ(unicode_lower(""), "");
}

TEST_F(NotesFolder, ReadTakesOnlySafeNamesOfNotes) {
    note("a.md", "alpha");
    note("会.md", "kai");
    // This file and the nested one below really exist, so their refusal comes from the name and
    // not from a failed open.
    write_file(root.path() / "secret.md", "secret");
    fs::create_directories(dir / "a");
    write_file(dir / "a" / "b.md", "nested");
    EXPECT_EQ(is_safe_note_name(dir, "a.md"), "alpha");
    // Plain and wide spaces around the name are trimmed before the lookup.
    EXPECT_EQ(is_safe_note_name(dir, "  a.md\u3000"), "alpha");
    EXPECT_EQ(is_safe_note_name(dir, "会.md"), "kai");
    // Control characters are refused rather than trimmed, so "\ta.md\n" fails where spaces pass.
    // The length of 6 keeps the NUL and the "x" behind it in the string. "missing.md" is a proper
    // name and fails only because there is no such file.
    const std::vector<std::string> refused = {
        "", "   ", "a", "../secret.md", "..%2Fsecret.md", "a/b.md", "a\\b.md", "x..y.md", "/etc/passwd",
        std::string("a.md\0x", 6), "a.md\x01", "\ta.md\n", "missing.md",
    };
    for (const std::string& name : refused) EXPECT_FALSE(is_safe_note_name(dir, name)) << name;
}

TEST_F(NotesFolder, FolderThatCannotBeListed) {
    const fs::path missing = root.path() / "missing";
    EXPECT_TRUE(list_recorder_notes(missing).empty());
    EXPECT_TRUE(search_recorder_notes(missing, "x").empty());
    EXPECT_FALSE(is_safe_note_name(missing, "a.md"));
    // Looking must not create the folder.
    EXPECT_FALSE(fs::exists(missing));
    note("a.md", "x");
    // A link to the folder itself is followed (a folder kept elsewhere).
    fs::create_symlink(dir, root.path() / "linked");
    // Links are refused for the notes themselves but not for the folder, so the scan has to treat
    // the two differently.
    EXPECT_EQ(names(list_recorder_notes(root.path() / "linked")), (std::vector<std::string>{"a"}));
}

TEST_F(NotesFolder, JsonForm) {
    const std::vector<RecorderNote> notes = {{"b", "/n/b.md", 3, "bee"}, {"a", "/n/a.md", 0, ""}};
    // The text is compared whole, so the member order is fixed too, and the notes stay in the
    // order given; this step does not sort.
    EXPECT_EQ(util::dump_json(recorder_note_json(notes)),
              R"([{"name":"b","path":"/n/b.md","size_bytes":3,"snippet":"bee"},)"
              R"({"name":"a","path":"/n/a.md","size_bytes":0,"snippet":""}])");
    EXPECT_EQ(util::dump_json(recorder_note_json({})), "[]");
}

}  // namespace
}  // namespace vantrel::recorder_notes
