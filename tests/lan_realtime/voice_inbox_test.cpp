/*
 * Saves entries under a temporary home and reads the file back, to pin down the voice inbox's JSON
 * form, its order and limit, and what happens to a file that can't be read. Most tests go through
 * the same path: save_voice_inbox_entry writes, stored() parses the result with the real reader,
 * and seqs() reduces it to the order of its messages. Newest comes first, and latest repeats the
 * front message. A file the reader refuses is looked for under a corrupt- name beside the new one.
 */
#include "lan_realtime/voice_inbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace fs = std::filesystem;

fs::path inbox_file(const testing::TempHome& home) { return home.data_dir() / "voice_inbox.json"; }

// A file that doesn't parse fails the test here and gives an empty inbox, so the caller's own
// checks still run and report.
VoiceInboxFile stored(const testing::TempHome& home) {
    auto read = read_voice_inbox_json(testing::read_file(inbox_file(home)));
    EXPECT_TRUE(read) << read.error().text();
    return read ? *read : VoiceInboxFile{};
}

// In file order, not sorted, so a comparison checks the order as well as the members.
std::vector<std::uint64_t> seqs(const VoiceInboxFile& inbox) {
    std::vector<std::uint64_t> out;
    for (const auto& e : inbox.messages) out.push_back(e.seq);
    return out;
}

// Matches by prefix, since the rest of the name varies. The folder must exist, as the iterator
// throws otherwise, so call this after a save or after making the folder.
std::vector<fs::path> corrupt_copies(const testing::TempHome& home) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(home.data_dir()))
        if (entry.path().filename().string().rfind("voice_inbox.json.corrupt-", 0) == 0) out.push_back(entry.path());
    return out;
}

TEST(VoiceInbox, FirstSaveWritesTheFileForm) {
    testing::TempHome home;
    auto saved = save_voice_inbox_entry(7, "  open the door \n", "/home/u/.vantrel/recordings/clip 7.wav");
    ASSERT_TRUE(saved) << saved.error().text();
    // 19 characters is the length of a form like 2026-01-01T00:00:00, with no fraction or zone.
    EXPECT_EQ(saved->timestamp.size(), 19u);
    // The timestamp is taken from the returned entry because the clock isn't fixed; the rest is
    // spelled out byte for byte. The closing brace is indented for the entry's place under latest.
    const std::string entry =
        "{\n"
        "    \"seq\": 7,\n"
        "    \"clip_seq\": 7,\n"
        "    \"timestamp\": \"" + saved->timestamp + "\",\n"
        "    \"text\": \"open the door\",\n"
        "    \"audio_path\": \"/home/u/.vantrel/recordings/clip 7.wav\",\n"
        "    \"source\": \"orb-4-clock\",\n"
        "    \"read\": false\n"
        "  }";
    std::string indented;  // the same entry one level deeper, inside "messages"
    for (char c : entry) {
        indented.push_back(c);
        // Only line starts get the extra two spaces. The entry ends without a newline, so nothing
        // trails after its brace.
        if (c == '\n') indented += "  ";
    }
    const std::string expected = "{\n  \"latest\": " + entry + ",\n  \"messages\": [\n    " + indented + "\n  ]\n}\n";
    EXPECT_EQ(testing::read_file(inbox_file(home)), expected);
    struct stat st {};
    ASSERT_EQ(::stat(inbox_file(home).c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(voice_inbox_file_text(VoiceInboxFile{}), "{\n  \"latest\": null,\n  \"messages\": []\n}\n");
}

TEST(VoiceInbox, APresentSeqMovesToTheFrontAndTheOldestGoesPastTwenty) {
    testing::TempHome home;
    // Leaves 3, 2, 1 in the file. Saving 2 again takes it out of the middle and puts it in front,
    // giving 2, 3, 1 with no second 2.
    for (std::uint64_t s : {1, 2, 3}) ASSERT_TRUE(save_voice_inbox_entry(s, "t" + std::to_string(s), ""));
    ASSERT_TRUE(save_voice_inbox_entry(2, "again", "/a.wav"));
    auto inbox = stored(home);
    EXPECT_EQ(seqs(inbox), (std::vector<std::uint64_t>{2, 3, 1}));
    EXPECT_EQ(inbox.messages[0].text, "again");
    EXPECT_EQ(inbox.messages[0].audio_path, "/a.wav");
    EXPECT_EQ(inbox.latest, inbox.messages[0]);

    // Adds 17 new seqs to the 3 there, which makes exactly 20. The file then runs 20 down to 4,
    // followed by 2, 3, 1.
    for (std::uint64_t s = 4; s <= 20; ++s) ASSERT_TRUE(save_voice_inbox_entry(s, "t", ""));
    inbox = stored(home);
    ASSERT_EQ(inbox.messages.size(), 20u);  // 20 distinct: all kept
    EXPECT_EQ(inbox.messages.back().seq, 1u);
    ASSERT_TRUE(save_voice_inbox_entry(21, "t", ""));
    inbox = stored(home);
    ASSERT_EQ(inbox.messages.size(), 20u);  // the 21st pushes out the oldest
    EXPECT_EQ(inbox.messages.front().seq, 21u);
    // Seq 1 was last and is gone. What is last now is 3 and not 2, because saving 2 again had
    // moved it ahead: age counts from the last save, not from the number.
    EXPECT_EQ(inbox.messages.back().seq, 3u);
    EXPECT_TRUE(corrupt_copies(home).empty());
}

// The first case has an ideographic space (U+3000) in front, so trimming has to know more than
// ASCII blanks. Text of blanks alone is still saved, as an empty string.
TEST(VoiceInbox, TextIsTrimmedAndTheAudioPathKeptAsGiven) {
    testing::TempHome home;
    const std::pair<std::string, std::string> cases[] = {
        {"\u3000 \u4f60\u597d \t", "\u4f60\u597d"},
        {"plain", "plain"},
        {"  ", ""},
    };
    std::uint64_t seq = 1;
    for (const auto& [in, out] : cases) {
        // The first save has no audio path; the later ones have a path with blanks at both ends,
        // which must come back untouched.
        auto saved = save_voice_inbox_entry(seq, in, seq == 1 ? "" : " /x y.wav ");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->text, out);
        EXPECT_EQ(saved->audio_path, seq == 1 ? "" : " /x y.wav ");
        EXPECT_EQ(stored(home).latest, *saved);
        ++seq;
    }
}

TEST(VoiceInbox, AFileItCantReadIsKeptAsideAndReplaced) {
    // Left without its closing brace, so a case can add members to the entry before closing it.
    const std::string good_entry =
        R"({"seq":5,"clip_seq":5,"timestamp":"2026-01-01T00:00:00","text":"old","audio_path":"","source":"orb-4-clock","read":false)";
    struct Case {
        const char* what;
        std::string text;
        bool kept;  // the old entry survives
    };
    // Unknown members and blanks after the end are accepted. A missing or repeated member, a seq
    // that isn't a whole non-negative number, or anything else after the end makes the whole file
    // unreadable, not just the one entry.
    const Case cases[] = {
        {"valid, other members ignored", R"({"latest":null,"extra":1,"messages":[)" + good_entry + R"(,"more":[1]}]})", true},
        {"valid, latest missing", R"({"messages":[)" + good_entry + "}]}  \n", true},
        {"an entry without read",
         R"({"latest":null,"messages":[{"seq":5,"clip_seq":5,"timestamp":"t","text":"old","audio_path":"","source":"s"}]})",
         false},
        {"a member given twice", R"({"latest":null,"messages":[)" + good_entry + R"(,"seq":6}]})", false},
        {"a fractional seq", R"({"messages":[{"seq":5.5,"clip_seq":5,"timestamp":"t","text":"old","audio_path":"","source":"s","read":false}]})", false},
        {"a negative seq", R"({"messages":[{"seq":-5,"clip_seq":5,"timestamp":"t","text":"old","audio_path":"","source":"s","read":false}]})", false},
        {"trailing junk", R"({"messages":[)" + good_entry + "}]} x", false},
        {"no messages", R"({"latest":null})", false},
        {"not an object", "[]", false},
        {"not JSON", "voice", false},
    };
    for (const auto& c : cases) {
        testing::TempHome home;
        // The file is planted before any save has run, so the folder has to be made here.
        fs::create_directories(home.data_dir());
        testing::write_file(inbox_file(home), c.text);
        // The save succeeds in every case: an unreadable old file doesn't block the new message.
        ASSERT_TRUE(save_voice_inbox_entry(6, "new", "")) << c.what;
        auto inbox = stored(home);
        const std::vector<std::uint64_t> expected = c.kept ? std::vector<std::uint64_t>{6, 5} : std::vector<std::uint64_t>{6};
        EXPECT_EQ(seqs(inbox), expected) << c.what;
        auto copies = corrupt_copies(home);
        if (c.kept) {
            EXPECT_TRUE(copies.empty()) << c.what;
        } else {
            ASSERT_EQ(copies.size(), 1u) << c.what;
            // The copy holds the old bytes exactly, so nothing the file held is lost.
            EXPECT_EQ(testing::read_file(copies[0]), c.text) << c.what;
        }
    }
}

TEST(VoiceInbox, SizeBoundHoldsForReaderAndWriter) {
    testing::TempHome home;
    ASSERT_TRUE(save_voice_inbox_entry(1, "kept", ""));
    // The text is written twice (latest and messages): 400 KiB fits in 1 MiB, 600 KiB does not.
    ASSERT_TRUE(save_voice_inbox_entry(2, std::string(400 * 1024, 'a'), ""));
    const std::string before = testing::read_file(inbox_file(home));
    auto over = save_voice_inbox_entry(3, std::string(600 * 1024, 'b'), "");
    ASSERT_FALSE(over);
    // Checks only the start of the message, so more may follow the reason.
    EXPECT_EQ(over.error().text().rfind("Failed writing " + inbox_file(home).string() + ": file too large", 0), 0u)
        << over.error().text();
    // The refused save left the earlier file as it was, byte for byte, so its messages can still
    // be read.
    EXPECT_EQ(testing::read_file(inbox_file(home)), before);
    EXPECT_TRUE(read_voice_inbox_json(before));
    EXPECT_FALSE(read_voice_inbox_json(std::string(kMaxVoiceInboxFileBytes + 1, ' ')));
}

TEST(VoiceInbox, AFolderThatCantBeMadeIsReported) {
    testing::TempDir dir;
    testing::write_file(dir / "file", "");
    // HOME names a plain file, so making a folder below it fails with "Not a directory", whatever
    // rights the test runs with.
    testing::ScopedEnv home("HOME", (dir / "file").string());
    auto r = save_voice_inbox_entry(1, "x", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Failed creating " + (dir / "file" / ".vantrel").string() + ": Not a directory");
}

// Eight threads make 200 saves with distinct seqs. Each save has to read, change and write the
// file as one step, or overlapping saves could drop one another's entries and leave fewer than 20
// or a broken order.
TEST(VoiceInbox, ConcurrentSavesLoseNothingOfTheFile) {
    testing::TempHome home;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) (void)save_voice_inbox_entry(static_cast<std::uint64_t>(t * 100 + i), "x", "");
        });
    for (auto& th : threads) th.join();
    auto inbox = stored(home);
    ASSERT_EQ(inbox.messages.size(), 20u);
    const auto all = seqs(inbox);
    EXPECT_EQ(std::set<std::uint64_t>(all.begin(), all.end()).size(), 20u);
    EXPECT_EQ(inbox.latest, inbox.messages.front());
    // Each thread's last save is newer than its earlier ones: in the file's
    // order, a thread's entries run downwards.
    std::vector<int> last_of(8, 1000);
    for (auto s : seqs(inbox)) {
        // Undoes t * 100 + i: seq 307 is thread 3, save 7.
        const int t = static_cast<int>(s / 100), i = static_cast<int>(s % 100);
        EXPECT_LT(i, last_of[t]) << s;
        last_of[t] = i;
    }
    // No save met a half-written file, which it would have put aside as corrupt.
    EXPECT_TRUE(corrupt_copies(home).empty());
}

}  // namespace
}  // namespace vantrel::lan_realtime
