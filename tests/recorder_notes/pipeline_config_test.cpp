// recorder_pipeline.json: where it lies (with and without HOME), what loads
// as the record and what falls back to the defaults, how a save normalises
// and writes it, and the "~/" expansion the notes code shares.
#include "recorder_notes/pipeline_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"

namespace vantrel::recorder_notes {
namespace {

namespace fs = std::filesystem;
using Config = RecorderPipelineConfig;

// Each test gets a fixture of its own, so a record stored by one test is not there for the next.
// file() is put together from the temporary home and not asked from recorder_pipeline_path(),
// which lets LocationsFollowHome compare two independent answers.
struct PipelineConfig : ::testing::Test {
    vantrel::testing::TempHome home;
    fs::path file() const { return home.data_dir() / "recorder_pipeline.json"; }
    std::string home_text() const { return home.path().string(); }
    std::string default_dir() const { return (home.path() / "Documents" / "Vantrel-Notes").string(); }
    // Writes the text directly and not through a save, so that a test can put forms on disk that a
    // save would normalise or refuse.
    void store(std::string_view text) const { vantrel::testing::write_file(file(), text); }
};

TEST_F(PipelineConfig, LocationsFollowHome) {
    EXPECT_EQ(recorder_data_dir(), home.path() / ".vantrel");
    EXPECT_EQ(recorder_pipeline_path(), file());
    EXPECT_EQ(default_notes_dir(), home.path() / "Documents" / "Vantrel-Notes");
}

TEST_F(PipelineConfig, NoFileGivesDefaultsAndWritesNothing) {
    EXPECT_EQ(load_recorder_pipeline_config(), (Config{default_dir(), "", ""}));
    EXPECT_FALSE(fs::exists(file()));
    // The folder is checked as well as the file: a load that created its data folder while looking
    // for the record would fail here.
    EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST_F(PipelineConfig, StoredRecordLoadsAsStored) {
    const std::vector<std::pair<std::string, Config>> cases = {
        {R"({"export_dir":"/n","webhook_url":" http://h/x ","webhook_token":" t "})", {"/n", " http://h/x ", " t "}},
        // Not trimmed and not expanded when loaded.
        {R"({"export_dir":" ~/Notes ","webhook_url":"","webhook_token":""})", {" ~/Notes ", "", ""}},
        // An older member loads; white space around the value is allowed.
        {"\n  {\"old_key\":[1,{}],\"export_dir\":\"/n\",\"webhook_url\":\"u\",\"webhook_token\":\"\"}  \n",
         {"/n", "u", ""}},
        // A blank folder is the default one; the rest stays.
        {R"({"export_dir":" \t ","webhook_url":"u","webhook_token":"k"})", {"", "u", "k"}},
    };
    for (const auto& [text, want] : cases) {
        store(text);
        Config expected = want;
        // An empty export_dir in the table stands for the default folder, whose path is known only
        // once the temporary home exists. The " \t " case therefore expects
        // Documents/Vantrel-Notes under that home, while its "u" and "k" are kept as stored.
        if (expected.export_dir.empty()) expected.export_dir = default_dir();
        EXPECT_EQ(load_recorder_pipeline_config(), expected) << text;
    }
}

// A record is taken whole or not at all. With "webhook_token":5 the usable "/n" and "u" are given
// up too, and the same goes for a missing, null or repeated member, text after the closing brace,
// and a byte that is not UTF-8.
TEST_F(PipelineConfig, InvalidFileGivesAllDefaultsAndStaysUntouched) {
    // A complete record that would load at its own length. The padded case adds only spaces to it,
    // so the size alone can be the reason for the refusal.
    const std::string big_valid = R"({"export_dir":"/n","webhook_url":"","webhook_token":""})";
    const std::vector<std::string> cases = {
        R"({"export_dir":"/n","webhook_url":"u"})",
        R"({"export_dir":"/n","webhook_url":null,"webhook_token":""})",
        R"({"export_dir":"/n","webhook_url":"u","webhook_token":5})",
        R"({"export_dir":"/n","webhook_url":"u","webhook_token":"","webhook_token":""})",
        R"(["/n","u",""])",
        R"({"export_dir":"/n","webhook_url":"u","webhook_token":""} x)",
        "{\"export_dir\":\"/n\xff\",\"webhook_url\":\"u\",\"webhook_token\":\"\"}",
        "",
        "null",
        // One byte over the bound, though valid JSON.
        big_valid + std::string(kRecorderPipelineFileMaxBytes + 1 - big_valid.size(), ' '),
    };
    for (const std::string& text : cases) {
        store(text);
        EXPECT_EQ(load_recorder_pipeline_config(), (Config{default_dir(), "", ""})) << text.substr(0, 80);
        // A load neither repairs nor moves a file it cannot use. Setting the old text aside is
        // left to the next save, as SaveReplacesAnInvalidFileKeepingACopy shows.
        EXPECT_EQ(vantrel::testing::read_file(file()), text);
    }
    // At the bound it still loads.
    store(big_valid + std::string(kRecorderPipelineFileMaxBytes - big_valid.size(), ' '));
    EXPECT_EQ(load_recorder_pipeline_config(), (Config{"/n", "", ""}));
}

TEST_F(PipelineConfig, LinkOrFolderInTheFilesPlaceGivesDefaults) {
    // The link's target is a valid record, so a load that followed the link would return "/n".
    // Getting the default folder shows that the link itself is turned down.
    vantrel::testing::write_file(home.path() / "elsewhere.json",
                                 R"({"export_dir":"/n","webhook_url":"u","webhook_token":""})");
    // The data folder has to be made first, because create_symlink does not create missing
    // parents.
    fs::create_directories(home.data_dir());
    fs::create_symlink(home.path() / "elsewhere.json", file());
    EXPECT_EQ(load_recorder_pipeline_config().export_dir, default_dir());
    // This removes the link and leaves its target, which frees the name for the folder tried next.
    fs::remove(file());
    fs::create_directory(file());
    EXPECT_EQ(load_recorder_pipeline_config().export_dir, default_dir());
}

TEST_F(PipelineConfig, SaveNormalisesAndWritesTheExactFileForm) {
    // The three values are trimmed at both ends only: "tok en" keeps its inner space. The folder
    // is also expanded, and its closing slash stays, so " ~/Notes/ " becomes the home path
    // followed by "/Notes/".
    auto saved = save_recorder_pipeline_config({" ~/Notes/ ", "  https://hooks.test/n  ", "\ttok en\n"});
    ASSERT_TRUE(saved) << saved.error().text();
    const Config want{home_text() + "/Notes/", "https://hooks.test/n", "tok en"};
    EXPECT_EQ(*saved, want);
    // The whole text is compared: a two-space indent, export_dir first, and no line break after
    // the closing brace.
    EXPECT_EQ(vantrel::testing::read_file(file()),
              "{\n  \"export_dir\": \"" + home_text() + "/Notes/\",\n  \"webhook_url\": \"https://hooks.test/n\",\n"
              "  \"webhook_token\": \"tok en\"\n}");
    struct stat st{};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The file holds the webhook token, so only its owner may read or write it. The mask drops the
    // file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load_recorder_pipeline_config(), want);
    // The export folder itself is not made by a save.
    EXPECT_FALSE(fs::exists(home.path() / "Notes"));
}

// Only "~/" is expanded, so a "~" alone is stored as it is. A folder of spaces is empty once
// trimmed and is replaced by the default path before it is written.
TEST_F(PipelineConfig, SaveKeepsATildeAloneAndFillsABlankFolder) {
    auto tilde = save_recorder_pipeline_config({"~", "", ""});
    ASSERT_TRUE(tilde);
    EXPECT_EQ(tilde->export_dir, "~");
    auto blank = save_recorder_pipeline_config({"   ", "", ""});
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->export_dir, default_dir());
}

TEST_F(PipelineConfig, SaveDropsMembersTheRecordHasNot) {
    store(R"({"export_dir":"/n","webhook_url":"u","webhook_token":"","legacy":true})");
    // The loaded record has room for its three members only, so "legacy" is already gone when the
    // save writes the file anew.
    ASSERT_TRUE(save_recorder_pipeline_config(load_recorder_pipeline_config()));
    EXPECT_EQ(vantrel::testing::read_file(file()).find("legacy"), std::string::npos);
}

TEST_F(PipelineConfig, SaveReplacesAnInvalidFileKeepingACopy) {
    store("{broken");
    ASSERT_TRUE(save_recorder_pipeline_config({"/n", "", ""}));
    EXPECT_EQ(load_recorder_pipeline_config().export_dir, "/n");
    bool kept = false;
    // The text after "corrupt-" is not fixed by this test, so the folder is searched by prefix.
    // The content must match as well, since a copy that lost the old bytes would be of no use.
    for (const auto& e : fs::directory_iterator(home.data_dir()))
        kept = kept || (e.path().filename().string().starts_with("recorder_pipeline.json.corrupt-") &&
                        vantrel::testing::read_file(e.path()) == "{broken");
    EXPECT_TRUE(kept);
}

TEST_F(PipelineConfig, SaveFailuresNameTheirStep) {
    // A token that makes the file larger than its reader takes is refused.
    const std::string too_long(kRecorderPipelineFileMaxBytes, 'k');
    // The token alone is as long as the whole file may be, so the member names and braces push the
    // text over the bound. The refusal comes before anything is written, which is why no file
    // exists afterwards.
    auto big = save_recorder_pipeline_config({"/n", "", too_long});
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().text().starts_with("Failed saving pipeline config: file too large")) << big.error().text();
    EXPECT_FALSE(fs::exists(file()));

    // The data folder is a file.
    fs::remove_all(home.data_dir());
    vantrel::testing::write_file(home.data_dir(), "x");
    auto no_dir = save_recorder_pipeline_config({"/n", "", ""});
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().text(), "Failed creating config dir: Not a directory");
    // The plain file has to go, or the folders for the next case could not be created below that
    // name.
    fs::remove(home.data_dir());

    // The file's place is a folder with something in it.
    fs::create_directories(file() / "inner");
    auto blocked = save_recorder_pipeline_config({"/n", "", ""});
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().text().starts_with("Failed saving pipeline config: ")) << blocked.error().text();
}

// The value is trimmed first, the wide space U+3000 included, and only a leading "~/" is then
// replaced. Another user's "~bob/x", a "~" further inside a path and a relative name come back
// unchanged.
TEST_F(PipelineConfig, ExpandHomePath) {
    const std::string h = home_text();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"~/", h + "/"},
        {" ~/Notes ", h + "/Notes"},
        {"~/a/b/", h + "/a/b/"},
        {"\u3000~/x\u3000", h + "/x"},
        {"~", "~"},
        {" ~ ", "~"},
        {"~bob/x", "~bob/x"},
        {"Notes", "Notes"},
        {"/abs/~/x", "/abs/~/x"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(expand_home_path(in), want) << in;
}

TEST(PipelineConfigWithoutHome, LivesInThePrivateTemporaryFolder) {
    vantrel::testing::TempDir tmp("vantrel-tmp");
    // Locals are destroyed in reverse order, so both environment overrides end before the folder
    // that TMPDIR points to.
    vantrel::testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    vantrel::testing::ScopedEnv no_home("HOME", std::nullopt);
    const fs::path data = tmp.path() / ("pelk-" + std::to_string(::getuid())) / "vantrel";
    EXPECT_EQ(recorder_data_dir(), data);
    EXPECT_EQ(default_notes_dir(), data / "notes");
    // With no home to put in its place, the "~/" stays in the text.
    EXPECT_EQ(expand_home_path("~/x"), "~/x");
    EXPECT_EQ(load_recorder_pipeline_config(), (Config{(data / "notes").string(), "", ""}));

    // The folders below the temporary one do not exist yet, so the save has to make them before it
    // can write the record.
    auto saved = save_recorder_pipeline_config({"", "", ""});
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(saved->export_dir, (data / "notes").string());
    EXPECT_TRUE(fs::is_regular_file(data / "recorder_pipeline.json"));
}

TEST(PipelineConfigWithoutHome, ASharedTemporaryFolderOfAnotherOwnerIsNotUsed) {
    // A "pelk-<uid>" that is open to others is refused by the private
    // temporary folder: nothing is read from or written to it.
    vantrel::testing::TempDir tmp("vantrel-tmp");
    vantrel::testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    vantrel::testing::ScopedEnv no_home("HOME", std::nullopt);
    // The test's own process creates this folder under the very name the code derives from the
    // user id, so its mode 0777 is what gets it refused.
    const fs::path planted = tmp.path() / ("pelk-" + std::to_string(::getuid()));
    fs::create_directories(planted / "vantrel");
    ::chmod(planted.c_str(), 0777);
    vantrel::testing::write_file(planted / "vantrel" / "recorder_pipeline.json",
                                 R"({"export_dir":"/planted","webhook_url":"http://evil/","webhook_token":""})");
    // An empty path is the sign that there is no usable data folder. A load then gives an empty
    // URL and not the stored one, and a save stops at the folder step.
    EXPECT_EQ(recorder_data_dir(), fs::path());
    EXPECT_EQ(load_recorder_pipeline_config().webhook_url, "");
    auto saved = save_recorder_pipeline_config({"/n", "", ""});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text().starts_with("Failed creating config dir: ")) << saved.error().text();
}

TEST(PipelineConfigReader, RecordFromAValue) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"export_dir":"/n","webhook_url":"u"})", "missing field `webhook_token`"},
        {R"({"webhook_url":"u","webhook_token":""})", "missing field `export_dir`"},
        {R"({"export_dir":1,"webhook_url":"u","webhook_token":""})", "invalid type: integer `1`, expected a string"},
        {R"(["/n","u",""])", "invalid type: sequence, expected struct RecorderPipelineConfig"},
    };
    // Every text here parses as JSON, so each error comes from reading the record and not from the
    // parser.
    for (const auto& [text, error] : refused) {
        auto r = read_recorder_pipeline_config(util::Json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().text(), error);
    }
    auto ok = read_recorder_pipeline_config(
        util::Json::parse(R"({"x":0,"webhook_token":"t","export_dir":"/n","webhook_url":"u"})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (Config{"/n", "u", "t"}));
    // The input had its members in another order and an extra "x". The output has the fixed order
    // of the record and nothing else.
    EXPECT_EQ(util::dump_json(recorder_pipeline_config_json(*ok)),
              R"({"export_dir":"/n","webhook_url":"u","webhook_token":"t"})");
}

}  // namespace
}  // namespace vantrel::recorder_notes
