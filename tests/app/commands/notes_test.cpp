// The notes page's commands through the command table: the pipeline
// configuration, a recording note, the local notes list and the mind-map
// SVG export, with their argument refusals and failure texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/chat_sim.hpp"
#include "sim/webhook_sim.hpp"
#include "support/app_fixture.hpp"
#include "support/files.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Calls the notes commands by name with JSON arguments and compares the exact reply text, refusal
// text and files left on disk. Each test runs on a new fixture, with notes_dir as the folder
// expected while no configuration is stored. SetUp leaves the language model unreachable, so a
// test that needs a model or a webhook first starts a simulator and points the settings or the
// stored configuration at it. Failures are compared as plain strings through error_of, and
// configure plants a stored configuration without going through the save command.
struct NotesCommands : ::testing::Test {
    testing::AppFixture app;
    // The declaration order matters: this and the two paths below are initialised from app, and
    // notes_dir also from home, so app has to be constructed first.
    fs::path home = app.home.path();
    fs::path notes_dir = home / "Documents" / "Vantrel-Notes";
    fs::path config_file = app.home.data_dir() / "recorder_pipeline.json";

    void SetUp() override {
        // No model answers unless a test brings one.
        app.state->settings.write([](settings::DesktopSettings& s) {
            // With no model to reach, note generation takes the offline path, which
            // GenerateRecordingNote sees as "offline_fallback".
            s.ollama_base_url = sim::HttpPeer::unreachable_base_url();
            s.whisper_base_url = "";
            s.whisper_api_key = "";
        });
    }
    // A call that unexpectedly succeeds comes back as "(answered ...)", so the comparison fails
    // with the reply in its message instead of reading an error that is not there.
    std::string error_of(const std::string& name, const json& args) {
        auto r = app.call(name, args);
        return r ? "(answered " + *r + ")" : r.error().text();
    }
    // Writing the file directly skips the trimming and "~/" expansion done on save, so a test can
    // store a raw value such as "~/Elsewhere" and see how the reading side treats it.
    void configure(const std::string& export_dir, const std::string& url = "", const std::string& token = "") const {
        vantrel::testing::write_file(config_file,
                                     json{{"export_dir", export_dir}, {"webhook_url", url}, {"webhook_token", token}}.dump());
    }
};

TEST_F(NotesCommands, PipelineConfigurationGetAndSave) {
    auto got = app.call("get_recorder_pipeline_config");
    ASSERT_TRUE(got);
    // The path goes through json().dump() to get the quoting and escaping it has in the reply.
    // Comparing text rather than parsed JSON also pins the order of the members.
    EXPECT_EQ(*got, R"({"export_dir":)" + json(notes_dir.string()).dump() + R"(,"webhook_url":"","webhook_token":""})");
    // Reading the defaults must not create the configuration file.
    EXPECT_FALSE(fs::exists(config_file));

    // The members arrive in another order and padded with spaces. The reply has the fixed order
    // and trimmed values, and " ~/Notes/ " becomes the home path plus "/Notes/", with the closing
    // slash kept.
    auto saved = app.call("save_recorder_pipeline_config",
                          {{"config", {{"webhook_token", " t "}, {"export_dir", " ~/Notes/ "}, {"webhook_url", " u "}}}});
    ASSERT_TRUE(saved) << saved.error().text();
    const std::string want = R"({"export_dir":)" + json(home.string() + "/Notes/").dump() +
                             R"(,"webhook_url":"u","webhook_token":"t"})";
    EXPECT_EQ(*saved, want);
    EXPECT_EQ(*app.call("get_recorder_pipeline_config"), want);
}

TEST_F(NotesCommands, SaveRefusesAnIncompleteRecordAndWritesNothing) {
    // A missing member and a null one are both refused, while an empty string is a valid value. An
    // array is refused even with the three values in the right order.
    const std::vector<std::pair<json, std::string>> cases = {
        {json{{"export_dir", "/n"}, {"webhook_url", "u"}}, "missing field `webhook_token`"},
        {json{{"export_dir", "/n"}, {"webhook_url", nullptr}, {"webhook_token", ""}},
         "invalid type: null, expected a string"},
        {json{{"export_dir", 5}, {"webhook_url", "u"}, {"webhook_token", ""}},
         "invalid type: integer `5`, expected a string"},
        {json::array({"/n", "u", ""}), "invalid type: sequence, expected struct RecorderPipelineConfig"},
    };
    for (const auto& [config, reason] : cases)
        EXPECT_EQ(error_of("save_recorder_pipeline_config", {{"config", config}}),
                  "invalid args `config` for command `save_recorder_pipeline_config`: " + reason)
            << config.dump();
    // Leaving out the whole config argument is worded differently from a config with a bad
    // content.
    EXPECT_EQ(error_of("save_recorder_pipeline_config", json::object()),
              "command save_recorder_pipeline_config missing required key config");
    EXPECT_FALSE(fs::exists(config_file));
}

TEST_F(NotesCommands, GenerateRecordingNote) {
    auto r = app.call("generate_recording_note",
                      {{"filename", " REC_0007.wav "}, {"transcript", ""}, {"bookmarksSec", {65}}, {"template", "todos"}});
    ASSERT_TRUE(r) << r.error().text();
    // Parsing sorts the members by name, so the parsed reply serves for values only and the order
    // has to be checked on the text.
    const json reply = json::parse(*r);
    // The members' order is pinned on the text.
    EXPECT_TRUE(r->starts_with(R"({"ok":true,"filename":"REC_0007.wav","template":"todos","provider_used":)")) << *r;
    EXPECT_EQ(reply["provider_used"], "offline_fallback");
    EXPECT_EQ(reply["saved_md_path"], (notes_dir / "REC_0007_todos.md").string());
    EXPECT_EQ(reply["note_markdown"], "## Action Items (REC_0007)\n\n- [ ] Review recording audio\n");
    EXPECT_TRUE(reply["webhook_status"].is_null());
    EXPECT_TRUE(r->ends_with(R"(,"webhook_status":null})"));
    const std::vector<std::string> order = {"ok", "filename", "template", "provider_used", "saved_md_path",
                                            "note_markdown", "mindmap_outline", "mindmap_mermaid", "webhook_status"};
    std::size_t at = 0;
    // Each search starts where the previous key was found, so a key that comes too early is missed
    // and gives npos. Quotes inside the note's text are escaped in the reply, so they cannot match
    // a key by accident.
    for (const std::string& key : order) {
        const auto found = r->find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    // 65 seconds is 1 * 60 + 5, hence 01:05. The bookmark is in the saved file but not in
    // note_markdown, which was compared whole above.
    EXPECT_NE(vantrel::testing::read_file(notes_dir / "REC_0007_todos.md").find("- 🚩 01:05\n"), std::string::npos);
}

TEST_F(NotesCommands, GenerateRefusesBadBookmarksAndNames) {
    // The base arguments are acceptable as they stand, so a refusal below comes from the one
    // member a case replaces.
    const json base{{"filename", "R.wav"}, {"transcript", "x"}, {"bookmarksSec", json::array()}, {"template", "meeting"}};
    // Bookmarks must be whole numbers from 0 to 4294967295: -1 lies below, 1.5 is not whole, and
    // 4294967296 is 2^32, one too many.
    const std::vector<std::pair<json, std::string>> bookmarks = {
        {json::array({-1}), "invalid value: integer `-1`, expected u32"},
        {json::array({1.5}), "invalid type: floating point `1.5`, expected u32"},
        {json::array({4294967296ull}), "invalid value: integer `4294967296`, expected u32"},
    };
    for (const auto& [marks, reason] : bookmarks) {
        json args = base;
        args["bookmarksSec"] = marks;
        EXPECT_EQ(error_of("generate_recording_note", args),
                  "invalid args `bookmarksSec` for command `generate_recording_note`: " + reason);
    }
    json at_limit = base;
    at_limit["bookmarksSec"] = json::array({4294967295u});
    at_limit["transcript"] = "";
    EXPECT_TRUE(app.call("generate_recording_note", at_limit));

    json bad_name = base;
    bad_name["filename"] = "../R.wav";
    EXPECT_EQ(error_of("generate_recording_note", bad_name), "Invalid recording filename");

    // The folder's failure has no colon after its words (the SVG export's has).
    vantrel::testing::write_file(home / "file", "x");
    // "file" is a regular file, so no folder can be made beneath it and creating the export folder
    // fails.
    configure((home / "file" / "notes").string());
    EXPECT_EQ(error_of("generate_recording_note", base),
              "Failed creating export dir " + (home / "file" / "notes").string() + ": Not a directory");
}

TEST_F(NotesCommands, GenerateWithModelAndWebhook) {
    sim::ChatSim chat;
    chat.set_reply("- decided");
    sim::WebhookSim hook;
    app.state->settings.write([&](settings::DesktopSettings& s) { s.ollama_base_url = chat.base_url(); });
    configure(notes_dir.string(), hook.url(), "secret");
    // The template "x" is not one the command keeps: the reply names "meeting" instead.
    auto r = app.call("generate_recording_note",
                      {{"filename", "R.pelk"}, {"transcript", "we decided"}, {"bookmarksSec", {1}}, {"template", "x"}});
    ASSERT_TRUE(r) << r.error().text();
    const json reply = json::parse(*r);
    EXPECT_EQ(reply["provider_used"], "local_ollama");
    EXPECT_EQ(reply["template"], "meeting");
    // With a webhook address configured the status is text; without one it is null, as in
    // GenerateRecordingNote.
    EXPECT_EQ(reply["webhook_status"], "HTTP 200");
    ASSERT_EQ(hook.count(), 1u);
    EXPECT_EQ(hook.requests()[0].header("Authorization"), "Bearer secret");
    EXPECT_EQ(hook.requests()[0].parsed_body()["note_markdown"], "- decided");
}

TEST_F(NotesCommands, ListLocalNotes) {
    EXPECT_EQ(*app.call("list_local_recording_notes"), "[]");
    EXPECT_FALSE(fs::exists(notes_dir));
    // The later-dated name is written first yet is expected first in the list, so the order
    // follows descending names and not the newest write. The SVG beside them must not be listed.
    vantrel::testing::write_file(notes_dir / "2026-01-02_meeting.md", "second");
    vantrel::testing::write_file(notes_dir / "2026-01-01_meeting.md", "first");
    vantrel::testing::write_file(notes_dir / "x_mindmap.svg", "<svg/>");
    auto r = app.call("list_local_recording_notes");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, R"([{"name":"2026-01-02_meeting","path":)" +
                      json((notes_dir / "2026-01-02_meeting.md").string()).dump() +
                      R"(,"size_bytes":6,"snippet":"second"},{"name":"2026-01-01_meeting","path":)" +
                      json((notes_dir / "2026-01-01_meeting.md").string()).dump() +
                      R"(,"size_bytes":5,"snippet":"first"}])");
    // A stored "~/" folder is expanded.
    configure("~/Elsewhere");
    vantrel::testing::write_file(home / "Elsewhere" / "e.md", "e");
    EXPECT_EQ(json::parse(*app.call("list_local_recording_notes")).at(0)["name"], "e");
}

TEST_F(NotesCommands, ExportMindmapSvg) {
    // One lowercase ".pelk" or ".wav" is cut from the trimmed name, and other endings stay.
    // ".pelk.wav" loses just ".wav", ".wav" leaves an empty stem, and "REC.WAV" is kept whole. The
    // first two names share a target, so the second export has to replace the first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"REC_0003.pelk", "REC_0003_mindmap.svg"}, {"REC_0003.wav", "REC_0003_mindmap.svg"},
        {" Notes.md ", "Notes.md_mindmap.svg"},    {".wav", "_mindmap.svg"},
        {"REC.WAV", "REC.WAV_mindmap.svg"},        {".pelk.wav", ".pelk_mindmap.svg"},
    };
    for (const auto& [name, file] : cases) {
        const std::string svg = "<svg>" + name + "</svg>";
        auto r = app.call("export_mindmap_svg_file", {{"filename", name}, {"svgContent", svg}});
        ASSERT_TRUE(r) << name << ": " << r.error().text();
        EXPECT_EQ(*r, json((notes_dir / file).string()).dump());
        EXPECT_EQ(vantrel::testing::read_file(notes_dir / file), svg);
    }
    // Empty content is still a valid export and leaves a file of zero bytes.
    auto empty = app.call("export_mindmap_svg_file", {{"filename", "E.wav"}, {"svgContent", ""}});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(fs::is_regular_file(notes_dir / "E_mindmap.svg"));
    EXPECT_EQ(fs::file_size(notes_dir / "E_mindmap.svg"), 0u);
}

TEST_F(NotesCommands, ExportMindmapSvgRefusalsAndFailures) {
    // Two dots are refused even without a path separator, and so is a control character inside the
    // name.
    for (const std::string& name : std::vector<std::string>{"../x", "a/b", "a\\b", "x..y", "", "  ", "a\nb.wav"})
        EXPECT_EQ(error_of("export_mindmap_svg_file", {{"filename", name}, {"svgContent", "<svg/>"}}), "Invalid filename")
            << name;
    EXPECT_FALSE(fs::exists(notes_dir));
    EXPECT_EQ(error_of("export_mindmap_svg_file", {{"filename", "a.wav"}}),
              "command export_mindmap_svg_file missing required key svgContent");

    // Folders made with their parents.
    configure((home / "deep" / "er" / "notes").string());
    ASSERT_TRUE(app.call("export_mindmap_svg_file", {{"filename", "a.wav"}, {"svgContent", "s"}}));
    EXPECT_TRUE(fs::is_regular_file(home / "deep" / "er" / "notes" / "a_mindmap.svg"));

    vantrel::testing::write_file(home / "file", "x");
    configure((home / "file" / "notes").string());
    EXPECT_EQ(error_of("export_mindmap_svg_file", {{"filename", "a.wav"}, {"svgContent", "s"}}),
              "Failed creating export dir: Not a directory");

    configure(notes_dir.string());
    // A folder that is not empty stands where the SVG should go, so a file can neither be written
    // there nor renamed over it.
    fs::create_directories(notes_dir / "b_mindmap.svg" / "inner");
    const std::string failed = error_of("export_mindmap_svg_file", {{"filename", "b.wav"}, {"svgContent", "s"}});
    // Just the prefix is compared, because the rest is the system's own wording.
    EXPECT_TRUE(failed.starts_with("Failed writing SVG: ")) << failed;
}

}  // namespace
}  // namespace vantrel::app
