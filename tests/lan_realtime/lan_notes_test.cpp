// The notes routes through the running LAN server on 127.0.0.1: byte-exact
// bodies of the list, search and read, the decoded query values, and the
// entries that are never served (links, hidden files, FIFOs, other folders).
#include "lan_realtime/lan_notes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lan_server_rig.hpp"
#include "support/fifo.hpp"
#include "support/files.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LanServerRig;
using testing::reply_body;
using testing::reply_head;

// Builds one expected entry as text, which pins key order and spacing as well as values. The name
// comes without ".md", which is added for the path only. The size is passed separately because a
// snippet can be shorter than its file.
std::string note_json(const fs::path& dir, const std::string& name, std::size_t size, const std::string& snippet) {
    return R"({"name":)" + json(name).dump() + R"(,"path":)" + json((dir / (name + ".md")).string()).dump() +
           R"(,"size_bytes":)" + std::to_string(size) + R"(,"snippet":)" + json(snippet).dump() + "}";
}

// Each test gets a new fixture, and so its own HOME and running server.
struct LanNotes : ::testing::Test {
    LanServerRig rig;
    // Initialised from rig.home, so it must stay declared after rig.
    fs::path dir = rig.home.path() / "Documents" / "Vantrel-Notes";

    // Takes the file name with its extension, unlike note_json.
    void note(const std::string& name, std::string_view text) const { vantrel::testing::write_file(dir / name, text); }
    // Sends a Host that the server accepts and returns the raw reply, head included.
    std::string get(const std::string& target) { return rig.ask("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"); }
    // reply_body returns a view into the temporary from get, so the text is copied before that
    // temporary dies.
    std::string body(const std::string& target) { return std::string(reply_body(get(target))); }
    // The code sits at offsets 9 to 11, after "HTTP/1.1 ". A reply too short to hold one gives 0,
    // so stoi never sees an empty string.
    int status(const std::string& target) {
        const std::string reply = get(target);
        return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0;
    }
    // The folder is a parameter because a stored setting can move it away from dir. No notes gives
    // an empty array, not an error.
    std::string list_body(const std::vector<std::string>& notes, const fs::path& folder) const {
        std::string arr;
        for (const auto& n : notes) arr += (arr.empty() ? "" : ",") + n;
        return R"({"export_dir":)" + json(folder.string()).dump() + R"(,"notes":[)" + arr + R"(],"ok":true})";
    }
};

// Every refused read below is held to this one body, so a client can't tell a forbidden name from
// a missing note.
const std::string kNotFound = R"({"ok":false,"error":"note_not_found"})";

TEST_F(LanNotes, ListsMarkdownNotesNewestNameFirst) {
    // Written before a.md but expected first: the order comes from the names, descending, not from
    // the time of writing. c.MD and notes.txt drop out because the extension must be exactly
    // ".md".
    note("b.md", "bee");
    note("a.md", "ay");
    note("c.MD", "upper");
    note("notes.txt", "text");
    const std::string reply = get("/api/v1/notes/list");
    const std::string want = list_body({note_json(dir, "b", 3, "bee"), note_json(dir, "a", 2, "ay")}, dir);
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\n"
                     "Access-Control-Allow-Origin: *\r\n"
                     "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                     "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With, Upgrade, Connection\r\n"
                     "Access-Control-Allow-Private-Network: true\r\n"
                     "Vary: Origin\r\n"
                     "Content-Type: application/json\r\nContent-Length: " +
                         std::to_string(want.size()) + "\r\nConnection: close\r\n\r\n" + want);
    // The list ignores its query; paths are compared exactly.
    EXPECT_EQ(body("/api/v1/notes/list?q=zzz"), want);
    EXPECT_EQ(status("/api/v1/notes/List"), 404);
}

TEST_F(LanNotes, SnippetsOfListAndSearch) {
    // The text has its first m at offset 250, beyond both snippet lengths, so a snippet moved to
    // the match would show.
    const std::string text = std::string(250, 'n') + std::string(250, 'm');
    note("long.md", text);
    // The list cuts at 180 characters and the search at 220, while size_bytes stays the full 500.
    EXPECT_EQ(body("/api/v1/notes/list"), list_body({note_json(dir, "long", 500, text.substr(0, 180))}, dir));
    // The query is echoed as typed, in upper case, although matching ignores case.
    EXPECT_EQ(body("/api/v1/notes/search?q=M"),
              R"({"notes":[)" + note_json(dir, "long", 500, text.substr(0, 220)) + R"(],"ok":true,"query":"M"})");
}

TEST_F(LanNotes, SearchDecodesAndLowerCases) {
    note("m.md", "Agenda: MEETING");
    note("h.md", "say hello world/now");
    note("k.md", "会议");
    const std::string m = note_json(dir, "m", 15, "Agenda: MEETING");
    const std::string h = note_json(dir, "h", 19, "say hello world/now");
    // Two characters of three UTF-8 bytes each: the size counts bytes.
    const std::string k = note_json(dir, "k", 6, "会议");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"q=Meeting", R"({"notes":[)" + m + R"(],"ok":true,"query":"Meeting"})"},
        {"x=1&q=hello+world", R"({"notes":[)" + h + R"(],"ok":true,"query":"hello world"})"},
        {"q=world%2Fnow", R"({"notes":[)" + h + R"(],"ok":true,"query":"world/now"})"},
        {"q=%E4%BC%9A", R"({"notes":[)" + k + R"(],"ok":true,"query":"会"})"},
        {"q=absent", R"({"notes":[],"ok":true,"query":"absent"})"},
        // Blank: the listing, with the query as decoded.
        {"q=+%20", R"({"notes":[)" + m + "," + k + "," + h + R"(],"ok":true,"query":"  "})"},
        {"", R"({"notes":[)" + m + "," + k + "," + h + R"(],"ok":true,"query":""})"},
    };
    // Blank queries return the notes in descending name order, m, k, h. The echoed query keeps its
    // case and spaces, so "+%20" comes back as two spaces.
    for (const auto& [query, want] : cases) EXPECT_EQ(body("/api/v1/notes/search?" + query), want) << query;
}

TEST_F(LanNotes, ReadTakesTheNoteNameWithItsExtension) {
    note("b.md", "# Bee\nline");
    note("会.md", "kai");
    // This file and the nested one below really exist, so the refusals of "../secret.md" and
    // "a/b.md" come from the name check and not from a missing file.
    vantrel::testing::write_file(rig.home.path() / "Documents" / "secret.md", "secret");
    vantrel::testing::write_file(dir / "a" / "b.md", "nested");
    EXPECT_EQ(body("/api/v1/notes/read?name=b.md"), R"({"content":"# Bee\nline","name":"b.md","ok":true})");
    // The lookup trims the decoded name, but the reply repeats it untrimmed.
    EXPECT_EQ(body("/api/v1/notes/read?name=+b.md%20"), R"({"content":"# Bee\nline","name":" b.md ","ok":true})");
    EXPECT_EQ(body("/api/v1/notes/read?name=%E4%BC%9A.md"), R"({"content":"kai","name":"会.md","ok":true})");
    // Separators come both raw and escaped, because the check has to work on the decoded name:
    // "..%2Fsecret.md" is "../secret.md" by then. The NUL and newline cases must not be trimmed or
    // cut down to b.md, which exists.
    for (const std::string& name : std::vector<std::string>{"b", "../secret.md", "..%2Fsecret.md", "a/b.md", "a%2Fb.md", "a%5Cb.md", "",
                                   "b.md%00", "b.md%0A", "%2Fetc%2Fpasswd"}) {
        const std::string reply = get("/api/v1/notes/read?name=" + name);
        EXPECT_EQ(reply_head(reply).substr(0, 24), "HTTP/1.1 404 Not Found\r\n") << name;
        EXPECT_EQ(reply_body(reply), kNotFound) << name;
    }
    // No name at all ends like an empty one.
    EXPECT_EQ(body("/api/v1/notes/read"), kNotFound);
}

TEST_F(LanNotes, LinksHiddenFilesAndFifosAreNeverServed) {
    // Written first, since the symlink and the FIFO need the folder to exist.
    note("a.md", "visible");
    // The link's target and the hidden note both contain "secret", so the search below would
    // return either one if it were read.
    vantrel::testing::write_file(rig.home.path() / "outside.md", "outside secret");
    fs::create_symlink(rig.home.path() / "outside.md", dir / "x.md");
    note(".hidden.md", "hidden secret");
    // Opening a FIFO for reading normally blocks until a writer appears, so a route that opened
    // p.md like a file could hang.
    vantrel::testing::make_fifo(dir / "p.md");
    const std::string listing = list_body({note_json(dir, "a", 7, "visible")}, dir);
    std::string listed, searched;
    // Both requests have to finish before their results are compared.
    ASSERT_TRUE(vantrel::testing::finishes_beside_fifo(dir / "p.md", [&] {
        listed = body("/api/v1/notes/list");
        searched = body("/api/v1/notes/search?q=secret");
    }));
    EXPECT_EQ(listed, listing);
    EXPECT_EQ(searched, R"({"notes":[],"ok":true,"query":"secret"})");
    // Asking by exact name must fail as well; leaving an entry out of the list is not enough.
    for (const char* name : {"x.md", ".hidden.md", "p.md"}) {
        std::string read;
        ASSERT_TRUE(vantrel::testing::finishes_beside_fifo(
            dir / "p.md", [&] { read = body(std::string("/api/v1/notes/read?name=") + name); }));
        EXPECT_EQ(read, kNotFound) << name;
    }
}

TEST_F(LanNotes, StoredFolderWithTildeAndMissingFolder) {
    // Stored after the rig has started its server, so the folder can't be fixed at start-up.
    vantrel::testing::write_file(rig.home.data_dir() / "recorder_pipeline.json",
                                 R"({"export_dir":"~/Notes","webhook_url":"","webhook_token":""})");
    const fs::path notes = rig.home.path() / "Notes";
    // The tilde is expanded to HOME in the reply, and a missing folder counts as an empty list.
    EXPECT_EQ(body("/api/v1/notes/list"), list_body({}, notes));
    // Listing must not create the folder as a side effect.
    EXPECT_FALSE(fs::exists(notes));
    vantrel::testing::write_file(notes / "n.md", "tilde");
    // The same server sees the folder once it appears, so the earlier empty answer was not kept.
    EXPECT_EQ(body("/api/v1/notes/list"), list_body({note_json(notes, "n", 5, "tilde")}, notes));
    EXPECT_EQ(body("/api/v1/notes/read?name=n.md"), R"({"content":"tilde","name":"n.md","ok":true})");
}

TEST(LanNotesPaths, OnlyTheThreeExactPaths) {
    EXPECT_TRUE(is_lan_notes_path("/api/v1/notes/list"));
    EXPECT_TRUE(is_lan_notes_path("/api/v1/notes/search"));
    EXPECT_TRUE(is_lan_notes_path("/api/v1/notes/read"));
    // The match is on the whole path: a prefix, a trailing slash or another case is refused.
    for (const char* p : {"/api/v1/notes", "/api/v1/notes/", "/api/v1/notes/list/", "/API/v1/notes/list", ""})
        EXPECT_FALSE(is_lan_notes_path(p)) << p;
}

}  // namespace
}  // namespace vantrel::lan_realtime
