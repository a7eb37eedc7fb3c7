// Recording notes against a fake chat server and a fake webhook: the note
// file (golden), which endpoint writes the summary and when the rules do,
// the template and name rules, the export folder, and the webhook's outcomes.
#include "recorder_notes/recording_note.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "recorder_notes/mindmap.hpp"
#include "recorder_notes/pipeline_config.hpp"
#include "sim/chat_sim.hpp"
#include "sim/webhook_sim.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace vantrel::recorder_notes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Marks = std::vector<std::uint32_t>;

const fs::path kGoldenDir = fs::path(VANTREL_RECORDER_NOTES_GOLDEN_DIR) / "notes";
constexpr const char* kChatPath = "/v1/chat/completions";

// Every test starts with the local chat server as the only endpoint: its address is the fake
// server's, and the user's own endpoint needs both a base and a key, which SetUp empties. Without
// a stored configuration the notes go to the default folder, the same path as notes_dir.
struct RecordingNotes : ::testing::Test {
    vantrel::testing::TempHome home;
    sim::ChatSim chat;
    settings::DesktopSettings settings = settings::default_desktop_settings_for("en-US", std::nullopt);
    // Members are initialised in the order they are declared, so home has to stay above this line.
    fs::path notes_dir = home.path() / "Documents" / "Vantrel-Notes";

    void SetUp() override {
        settings.ollama_base_url = chat.base_url();
        // An empty model name makes the code use its own default, which the golden test sees as
        // "qwen2.5:7b" in the request.
        settings.ollama_model = "";
        settings.whisper_base_url = "";
        settings.whisper_api_key = "";
    }
    // Writes the record directly, so its values reach the note code as they stand. A save would
    // trim them, and the webhook tests depend on a token and an address with a leading space.
    void configure(const std::string& export_dir, const std::string& url, const std::string& token) const {
        vantrel::testing::write_file(home.data_dir() / "recorder_pipeline.json",
                                     json{{"export_dir", export_dir}, {"webhook_url", url}, {"webhook_token", token}}.dump());
    }
    Result<RecordingNote> build(const std::string& file, const std::string& transcript, const Marks& marks = {},
                                const std::string& template_id = "meeting") const {
        return build_recording_note(file, transcript, marks, template_id, settings);
    }
    // Counts what really reached the fake server, which is how tests prove that a note was made
    // without asking a model.
    std::size_t chats() const { return chat.count("POST", kChatPath); }
};

TEST_F(RecordingNotes, GoldenNoteFromTheLocalModel) {
    chat.set_reply("  ## Topic\nRoadmap\n ");
    // The marks lie around the minute and hour borders: 59 is 00:59, 61 is 01:01, 3599 is 59:59
    // and 3725 is 62:05.
    const Marks marks = {0, 5, 59, 61, 600, 3599, 3725};
    const std::string transcript = "  Hello team\n\nwe ship friday  \n";
    auto note = build(" REC_0001.pelk ", transcript, marks);
    ASSERT_TRUE(note) << note.error().text();

    const fs::path file = notes_dir / "REC_0001_meeting.md";
    EXPECT_EQ(vantrel::testing::read_file(file), vantrel::testing::read_file(kGoldenDir / "REC_0001_meeting.md"));
    EXPECT_EQ(note->saved_md_path, file.string());
    EXPECT_EQ(note->note_markdown, "## Topic\nRoadmap");
    // For the meeting template the outline comes from the rules even though the model wrote the
    // summary. The mermaid text is then made from that outline, with the file's stem passed along.
    EXPECT_EQ(note->mindmap_outline, render_recording_note_markdown("REC_0001.pelk", NoteTemplate::meeting, transcript,
                                                                    marks)
                                         .outline);
    EXPECT_EQ(note->mindmap_mermaid, markdown_to_mindmap(note->mindmap_outline, "REC_0001"));
    // No configuration is stored here, so there is no webhook address and the status is absent,
    // which the JSON below shows as null.
    EXPECT_FALSE(note->webhook_status);
    // The path changes with each temporary home, and the outline and mermaid hold line breaks, so
    // these values are put in through json's own escaping.
    EXPECT_EQ(util::dump_json(recording_note_json(*note)),
              R"({"ok":true,"filename":"REC_0001.pelk","template":"meeting","provider_used":"local_ollama",)"
              R"("saved_md_path":)" + json(file.string()).dump() +
                  R"(,"note_markdown":"## Topic\nRoadmap","mindmap_outline":)" + json(note->mindmap_outline).dump() +
                  R"(,"mindmap_mermaid":)" + json(note->mindmap_mermaid).dump() + R"(,"webhook_status":null})");

    // One request, to the local server's compatible route, without a key.
    const auto requests = chat.requests("POST", kChatPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].header("Authorization"));
    // The file name is trimmed in the user message, but the transcript goes out unchanged, with
    // its outer spaces and empty line.
    const json messages = json::array(
        {json{{"content", std::string(recording_note_system_prompt(NoteTemplate::meeting))}, {"role", "system"}},
         json{{"content", "Recording file: REC_0001.pelk\nTranscript:\n" + transcript}, {"role", "user"}}});
    const json body{{"messages", messages}, {"model", "qwen2.5:7b"}, {"temperature", 0.3}};
    // nlohmann::json sorts object members by name, so the dump gives one exact text to compare
    // with the body sent.
    EXPECT_EQ(requests[0].body, body.dump());
    // Pins the short form of the number. A 0.3 held as a float and widened to double would be
    // written as 0.30000001192092896.
    EXPECT_NE(requests[0].body.find("\"temperature\":0.3}"), std::string::npos);

    // Written whole, readable by the user's other tools, nothing left beside it.
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Unlike the configuration with its token, which is 0600, a note can be read by others.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(notes_dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"REC_0001_meeting.md"}));
}

TEST_F(RecordingNotes, RuleTextsPerTemplate) {
    // Seven lines remain once the empty one is dropped, one more than an outline shows and two
    // more than a summary shows. "Segments" still counts all seven.
    const std::string lines = "one\n  two  \n\nthree\nfour\nfive\nsix\nseven " + std::string(60, 'x') + "\n";
    const Marks seven = {1, 2, 3, 4, 5, 6, 3725};
    // The seventh mark, 3725, is missing because the outline stops at six bookmarks. Without any
    // marks the whole Bookmarks section is left out, but the highlights section stays with a line
    // in place of its entries.
    const std::string outline = "# R\n## Bookmarks\n- 00:01\n- 00:02\n- 00:03\n- 00:04\n- 00:05\n- 00:06\n"
                                "## Transcript Highlights\n- one\n- two\n- three\n- four\n- five\n- six\n";
    const std::string empty_outline = "# R\n## Transcript Highlights\n- (No speech transcript captured yet)\n";
    struct Case {
        NoteTemplate t;
        std::string transcript;
        Marks marks;
        std::string summary;
        std::string outline;
    };
    // For the mindmap template the summary is the outline itself, so both columns hold the same
    // text.
    const std::vector<Case> cases = {
        {NoteTemplate::meeting, lines, seven,
         "## Meeting Summary (R)\n\n- **Segments**: 7\n- **Bookmarks**: 7\n\n### Highlights\n"
         "- one\n- two\n- three\n- four\n- five\n",
         outline},
        {NoteTemplate::meeting, " \n ", {},
         "## Meeting Summary (R)\n\n- **Segments**: 0\n- **Bookmarks**: 0\n\n### Highlights\n"
         "- (Configure Ollama or BYOK API key in Desktop Settings for AI summary)\n",
         empty_outline},
        {NoteTemplate::insights, lines, seven, "## Key Insights (R)\n\n- one\n- two\n- three\n- four\n- five\n", outline},
        {NoteTemplate::insights, "", {},
         "## Key Insights (R)\n\n- Offline recording saved without LLM key; configure Ollama or BYOK API key for AI "
         "insights.\n",
         empty_outline},
        {NoteTemplate::todos, lines, seven,
         "## Action Items (R)\n\n- [ ] one\n- [ ] two\n- [ ] three\n- [ ] four\n- [ ] five\n", outline},
        {NoteTemplate::todos, "", {}, "## Action Items (R)\n\n- [ ] Review recording audio\n", empty_outline},
        {NoteTemplate::mindmap, lines, seven, outline, outline},
        {NoteTemplate::mindmap, "", {}, empty_outline, empty_outline},
    };
    for (const Case& c : cases) {
        const RuleNoteTexts texts = render_recording_note_markdown("R.wav", c.t, c.transcript, c.marks);
        EXPECT_EQ(texts.summary, c.summary) << note_template_text(c.t);
        EXPECT_EQ(texts.outline, c.outline) << note_template_text(c.t);
    }
    // Highlights keep 48 characters of a line, counted as characters.
    std::string kai60, kai48;
    // This character takes three bytes in UTF-8, so a cut after 48 bytes would keep only 16 of
    // them and the comparison would fail.
    for (int i = 0; i < 60; ++i) kai60 += "会";
    for (int i = 0; i < 48; ++i) kai48 += "会";
    const auto cut = render_recording_note_markdown("R", NoteTemplate::meeting, std::string(60, 'a') + "\n" + kai60, {});
    EXPECT_TRUE(cut.outline.ends_with("- " + std::string(48, 'a') + "\n- " + kai48 + "\n")) << cut.outline;
}

// Minutes are never folded into hours and may need more than two digits. The largest 32-bit value,
// 4294967295, is 71582788 minutes and 15 seconds.
TEST_F(RecordingNotes, BookmarkTimes) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "00:00"}, {9, "00:09"}, {60, "01:00"}, {3725, "62:05"}, {6000, "100:00"}, {4294967295u, "71582788:15"}};
    for (const auto& [s, text] : cases) EXPECT_EQ(bookmark_time_text(s), text) << s;
}

TEST_F(RecordingNotes, BlankTranscriptUsesTheRulesWithoutAnyRequest) {
    auto note = build("REC_0002.wav", " \n\t ", {3725});
    ASSERT_TRUE(note) << note.error().text();
    EXPECT_EQ(note->provider, NoteProvider::offline_fallback);
    EXPECT_EQ(chats(), 0u);
    const std::string text = vantrel::testing::read_file(notes_dir / "REC_0002_meeting.md");
    EXPECT_NE(text.find("provider: \"offline_fallback\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n## Bookmarks\n\n- 🚩 62:05\n"), std::string::npos);
    // With nothing said there is no Transcript section, and the bookmarks follow the closing fence
    // as the last part of the note.
    EXPECT_EQ(text.find("## Transcript\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("```\n\n## Bookmarks\n\n- 🚩 62:05\n"));
}

// The template id is trimmed and must then match exactly. "Insights" and "insight" both fall back
// to meeting instead of failing. The stem loses one lower-case ".wav" or ".pelk" from its end, so
// "a.wav.pelk" becomes "a.wav", "REC_0001.WAV" stays whole, and ".wav" leaves an empty stem.
TEST_F(RecordingNotes, TemplateIdsAndStems) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        // file name, template id, the note file written
        {"REC_0001.pelk", " insights ", "REC_0001_insights.md"},
        {"REC_0001.wav", "Insights", "REC_0001_meeting.md"},
        {"REC_0001.wav", "insight", "REC_0001_meeting.md"},
        {"REC_0001.WAV", "todos", "REC_0001.WAV_todos.md"},
        {"Notes.md", "mindmap", "Notes.md_mindmap.md"},
        {"a.wav.pelk", "\tmeeting\n", "a.wav_meeting.md"},
        {".wav", "", "_meeting.md"},
        {"say \"hi\".wav", "todos", "say \"hi\"_todos.md"},
    };
    for (const auto& [file, id, written] : cases) {
        // The empty transcript keeps the model out of it, which the count of zero requests at the
        // end confirms.
        auto note = build(file, "", {}, id);
        ASSERT_TRUE(note) << file;
        EXPECT_EQ(note->saved_md_path, (notes_dir / written).string()) << file << " " << id;
        EXPECT_TRUE(fs::is_regular_file(notes_dir / written)) << written;
    }
    // A quote in the name stays inside the front matter's quotes, unescaped.
    EXPECT_NE(vantrel::testing::read_file(notes_dir / "say \"hi\"_todos.md").find("title: \"say \"hi\"\"\n"),
              std::string::npos);
    EXPECT_EQ(chats(), 0u);
}

TEST_F(RecordingNotes, RefusedNamesWriteAndSendNothing) {
    // Quotes are written into the front matter unescaped, so refusing line breaks is what keeps a
    // name on its own line there. The name with a NUL is built with its length of 7, since the
    // literal would otherwise end after "a".
    for (const std::string& name : std::vector<std::string>{"", "   ", "a/b.wav", "a\\b.wav", "x..y.wav", "../x.wav", "a\nb.wav",
                                   "title\"\nprovider: x.wav", std::string("a\0b.wav", 7), "a\x7f.wav"}) {
        auto note = build(name, "some words");
        ASSERT_FALSE(note) << name;
        EXPECT_EQ(note.error().text(), "Invalid recording filename");
    }
    EXPECT_EQ(chats(), 0u);
    // Not even the folder exists, so the name is checked before any folder is made.
    EXPECT_FALSE(fs::exists(notes_dir));
}

TEST_F(RecordingNotes, UserEndpointAddressing) {
    chat.require_bearer("sk-test");
    chat.set_reply("From the user's endpoint");
    // Five spellings of one address. Outer spaces and closing slashes are dropped, and
    // "/chat/completions" is added only where it is not there yet, so each of them has to arrive
    // at kChatPath.
    const std::vector<std::string> bases = {chat.base_url() + "/v1", chat.base_url() + "/v1/",
                                            chat.base_url() + "/v1///", "  " + chat.base_url() + "/v1/chat/completions/ ",
                                            chat.base_url() + "/v1/chat/completions"};
    for (const std::string& base : bases) {
        settings.whisper_base_url = base;
        settings.whisper_api_key = " sk-test ";
        auto note = build("R.wav", "hello");
        ASSERT_TRUE(note) << base;
        EXPECT_EQ(note->provider, NoteProvider::byok_llm) << base;
        EXPECT_EQ(note->note_markdown, "From the user's endpoint");
    }
    const auto requests = chat.requests("POST", kChatPath);
    // One request for each base: a spelling that was tried twice or fell back to the rules would
    // change this count.
    ASSERT_EQ(requests.size(), bases.size());
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("Authorization"), "Bearer sk-test");
        EXPECT_EQ(r.parsed_body()["model"], "gpt-4o-mini");
        EXPECT_EQ(r.path, kChatPath);
    }
    EXPECT_NE(vantrel::testing::read_file(notes_dir / "R_meeting.md").find("provider: \"byok_llm\""), std::string::npos);
}

TEST_F(RecordingNotes, KeyOrBaseAloneUsesTheLocalServer) {
    // The local address and model name are cleaned in the same manner: the spaces and both slashes
    // go, and the model is sent as "llama3".
    settings.ollama_base_url = " " + chat.base_url() + "// ";
    settings.ollama_model = " llama3 ";
    // The user's endpoint needs a key and a base, and blank text counts as none. The second pair
    // names an address other than the fake server's, so calling it would leave the count below one
    // short.
    const std::vector<std::pair<std::string, std::string>> cases = {{"sk-x", ""}, {"", "http://127.0.0.1:9/v1"},
                                                                    {"  ", " "}};
    for (const auto& [key, base] : cases) {
        settings.whisper_api_key = key;
        settings.whisper_base_url = base;
        auto note = build("R.wav", "hello");
        ASSERT_TRUE(note);
        EXPECT_EQ(note->provider, NoteProvider::local_ollama) << key << "|" << base;
    }
    const auto requests = chat.requests("POST", kChatPath);
    ASSERT_EQ(requests.size(), cases.size());
    for (const auto& r : requests) {
        EXPECT_FALSE(r.header("Authorization"));
        EXPECT_EQ(r.parsed_body()["model"], "llama3");
    }
}

TEST_F(RecordingNotes, AnyModelFailureFallsBackToTheRules) {
    const std::string transcript = "alpha\nbeta";
    // The expected text is taken from the rules themselves, because their wording is already
    // pinned by RuleTextsPerTemplate.
    const std::string rules = render_recording_note_markdown("R.wav", NoteTemplate::meeting, transcript, {}).summary;
    // The replies with status 500 and 302 carry a usable answer in their bodies, so only the
    // status can be the reason for refusing them. "native reply form" has its message at the top
    // and not inside choices, and that is not accepted either.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"blank content", [&] { chat.set_reply_json(json{{"choices", {{{"message", {{"content", " \n\t "}}}}}}}); }},
        {"status 500", [&] { chat.set_status("POST", kChatPath, 500, R"({"choices":[{"message":{"content":"x"}}]})"); }},
        {"status 302", [&] { chat.set_status("POST", kChatPath, 302, R"({"choices":[{"message":{"content":"x"}}]})"); }},
        {"not JSON", [&] { chat.set_status("POST", kChatPath, 200, "choices"); }},
        {"no choices", [&] { chat.set_reply_json(json{{"choices", json::array()}}); }},
        {"content not text", [&] { chat.set_reply_json(json{{"choices", {{{"message", {{"content", 5}}}}}}}); }},
        {"message missing", [&] { chat.set_reply_json(json{{"choices", {{{"text", "x"}}}}}); }},
        {"native reply form", [&] { chat.set_reply_json(json{{"message", {{"content", "x"}}}}); }},
        {"dropped connection", [&] { chat.set_fault("POST", kChatPath, sim::PeerFault{.drop = true}); }},
        {"body cut short", [&] { chat.set_fault("POST", kChatPath, sim::PeerFault{.cut_mid_body = true}); }},
        {"unreachable", [&] { settings.ollama_base_url = sim::HttpPeer::unreachable_base_url(); }},
    };
    // Each round begins with a good reply, "fine", which the case then spoils. The unreachable
    // case has to stay last: it changes the settings, and nothing in the loop puts the address
    // back.
    for (const auto& [what, arrange] : cases) {
        chat.peer().clear_faults();
        chat.set_reply_json(json{{"choices", {{{"message", {{"content", "fine"}}}}}}});
        arrange();
        auto note = build("R.wav", transcript);
        ASSERT_TRUE(note) << what;
        EXPECT_EQ(note->provider, NoteProvider::offline_fallback) << what;
        EXPECT_EQ(note->note_markdown, rules) << what;
    }
    // A key that would split its header is never sent: rules.
    settings.ollama_base_url = chat.base_url();
    chat.peer().clear_faults();
    // Earlier requests are forgotten, so the zero below speaks for the last build alone.
    chat.peer().clear_requests();
    settings.whisper_base_url = chat.base_url() + "/v1";
    settings.whisper_api_key = "sk-a\r\nX-Injected: 1";
    auto note = build("R.wav", transcript);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->provider, NoteProvider::offline_fallback);
    EXPECT_EQ(chats(), 0u);
}

// With this template the model's answer serves as both note and outline, so the rules' outline is
// not used when a model has answered.
TEST_F(RecordingNotes, MindmapTemplateOutlineIsTheModelsAnswer) {
    chat.set_reply("# Launch\n## Risks\n- late\n");
    auto note = build("R.pelk", "we launch", {1, 2, 3, 4, 5, 6, 7}, "mindmap");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->provider, NoteProvider::local_ollama);
    EXPECT_EQ(note->mindmap_outline, note->note_markdown);
    // The root is named after the first heading, "Launch", and not after the file's stem "R".
    // Deeper headings and list entries are indented two more spaces each.
    EXPECT_EQ(note->mindmap_mermaid, "mindmap\n  root((Launch))\n    Risks\n      late");
    EXPECT_EQ(chat.requests("POST", kChatPath).at(0).parsed_body()["messages"][0]["content"],
              std::string(recording_note_system_prompt(NoteTemplate::mindmap)));
    const std::string text = vantrel::testing::read_file(notes_dir / "R_mindmap.md");
    // The note lists the bookmarks in a section of its own, apart from the outline, so the seventh
    // mark appears even though the model named none.
    EXPECT_NE(text.find("- 🚩 00:07\n"), std::string::npos);

    // Without the model: seven bookmarks in the note, six in the outline.
    auto offline = build("R.pelk", "", {1, 2, 3, 4, 5, 6, 7}, "mindmap");
    ASSERT_TRUE(offline);
    // The second build writes to the same R_mindmap.md, so the file read next is the offline note.
    EXPECT_EQ(offline->mindmap_outline.find("00:07"), std::string::npos);
    EXPECT_NE(offline->mindmap_outline.find("- 00:06\n"), std::string::npos);
    EXPECT_NE(vantrel::testing::read_file(notes_dir / "R_mindmap.md").find("- 🚩 00:07\n"), std::string::npos);
}

TEST_F(RecordingNotes, ExportFolderFromTheConfiguration) {
    // Loading leaves "~/" as stored, so it is the note code that expands it. The two missing
    // folder levels are created as well.
    configure("~/My Notes/sub", "", "");
    auto note = build("R.wav", "");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->saved_md_path, (home.path() / "My Notes" / "sub" / "R_meeting.md").string());
    EXPECT_TRUE(fs::is_regular_file(note->saved_md_path));

    // The folder's place is taken by a file.
    vantrel::testing::write_file(home.path() / "blocked", "x");
    configure((home.path() / "blocked" / "notes").string(), "", "");
    auto blocked = build("R.wav", "");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(),
              "Failed creating export dir " + (home.path() / "blocked" / "notes").string() + ": Not a directory");

    // The note's place is taken by a folder.
    configure(notes_dir.string(), "", "");
    // The entry inside keeps the folder from being empty, so a plain rename could not replace it
    // with the note.
    fs::create_directories(notes_dir / "R_meeting.md" / "x");
    auto taken = build("R.wav", "");
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().text().starts_with("Failed writing note " + (notes_dir / "R_meeting.md").string() + ": "))
        << taken.error().text();
}

// Adds a fake webhook to the notes fixture. run stores the configuration anew before each build,
// so one test can try several addresses and tokens. The padded name and the marks 3 and 1 show
// which inputs are cleaned before they are sent.
struct NoteWebhook : RecordingNotes {
    sim::WebhookSim hook;
    Result<RecordingNote> run(const std::string& url, const std::string& token) {
        configure(notes_dir.string(), url, token);
        return build(" REC_0009.wav ", "raw  transcript \n", {3, 1});
    }
};

TEST_F(NoteWebhook, PostsTheSortedBodyWithTheToken) {
    chat.set_reply("Summary");
    auto note = run(hook.url(), " tok");
    ASSERT_TRUE(note) << note.error().text();
    EXPECT_EQ(note->webhook_status, "HTTP 200");
    const auto requests = hook.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/hook");
    // The token as stored, not trimmed.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer  tok");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The member names are in alphabetical order, but the values keep theirs: the marks stay [3,1]
    // and the transcript keeps its double space and line break. Only the file name was trimmed.
    EXPECT_EQ(requests[0].body,
              R"({"bookmarks_sec":[3,1],"event":"recording.note_ready","filename":"REC_0009.wav",)"
              R"("mindmap_mermaid":)" + json(note->mindmap_mermaid).dump() +
                  R"(,"note_markdown":"Summary","provider":"local_ollama","saved_md_path":)" +
                  json((notes_dir / "REC_0009_meeting.md").string()).dump() +
                  R"(,"template":"meeting","transcript":"raw  transcript \n"})");
}

// The note counts as made whatever the webhook does, so each result here is a success with the
// outcome in webhook_status: "HTTP " and the code when an answer came, "ERR: " and the cause when
// none did.
TEST_F(NoteWebhook, OutcomesAreOnlyReported) {
    hook.set_status(500);
    auto failed = run(hook.url(), "");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->webhook_status, "HTTP 500");
    // An empty token means no Authorization header at all, not a "Bearer" without a value.
    EXPECT_FALSE(hook.requests().back().header("Authorization"));

    auto unreachable = run(sim::HttpPeer::unreachable_base_url() + "/hook", "t");
    ASSERT_TRUE(unreachable);
    ASSERT_TRUE(unreachable->webhook_status);
    EXPECT_TRUE(unreachable->webhook_status->starts_with("ERR: ")) << *unreachable->webhook_status;

    // A token that would split its header fails the send without showing it.
    const std::size_t before = hook.count();
    auto bad_token = run(hook.url(), "secret-part\r\nX-Evil: 1");
    ASSERT_TRUE(bad_token);
    EXPECT_EQ(bad_token->webhook_status, "ERR: invalid header Authorization");
    EXPECT_EQ(hook.count(), before);
}

// The second server would count a call if the redirect were followed, which would pass the
// transcript on to an address the configuration does not name. The 302 is simply reported as the
// outcome.
TEST_F(NoteWebhook, ARedirectIsNotFollowed) {
    sim::WebhookSim target;
    hook.redirect_to(target.url());
    auto note = run(hook.url(), "tok");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->webhook_status, "HTTP 302");
    EXPECT_EQ(hook.count(), 1u);
    EXPECT_EQ(target.count(), 0u);
}

TEST_F(NoteWebhook, OnlyHttpAddressesAsStoredAreCalled) {
    for (const std::string& url : std::vector<std::string>{" " + hook.url(), "ftp://127.0.0.1/hook", "HTTP://127.0.0.1/hook", "", "hook"}) {
        auto note = run(url, "t");
        ASSERT_TRUE(note) << url;
        EXPECT_FALSE(note->webhook_status) << url;
    }
    EXPECT_EQ(hook.count(), 0u);
    EXPECT_TRUE(util::dump_json(recording_note_json(*run("", ""))).ends_with(R"("webhook_status":null})"));
}

TEST_F(NoteWebhook, NoWebhookWhenTheNoteCannotBeWritten) {
    // The folder in the note's place makes the write fail, and the webhook comes only after a
    // successful write, so a receiver is not told of a note that was not saved.
    fs::create_directories(notes_dir / "REC_0009_meeting.md" / "x");
    auto note = run(hook.url(), "t");
    ASSERT_FALSE(note);
    EXPECT_EQ(hook.count(), 0u);
}

}  // namespace
}  // namespace vantrel::recorder_notes
