// Local whisper models and the tool, against a fake model repository on
// 127.0.0.1 and fake whisper-cli scripts.
#include "speech/local_asr.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "sim/speech_peers_sim.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "support/scoped_env.hpp"
#include "support/eventually.hpp"

namespace vantrel::speech {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
using vantrel::testing::ScopedEnv;

// create_directories is subject to the umask, so the chmod sets the exact mode: 0775 under a umask
// of 022 would otherwise come out as 0755. Only the last folder gets the mode. A failed ASSERT
// leaves this helper, not the calling test.
void make_dir(const fs::path& dir, mode_t mode = 0700) {
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
}

// Mode 0755 makes the script runnable without group write permission, which the tool search
// rejects.
void write_script(const fs::path& path, const std::string& body) {
    testing::write_file(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

void write_model(const fs::path& path, std::uint64_t size) { testing::write_file(path, std::string(size, 'm')); }

// Members build on those above them: PATH needs empty_bin, and the models address needs the
// running repo. Destruction runs in reverse, so both variables are put back before the repo and
// the home go away. The empty PATH folder keeps a whisper tool installed on the machine from being
// found.
struct LocalAsrTest : ::testing::Test {
    testing::TempHome home;
    sim::ModelRepoSim repo;
    fs::path empty_bin = home.path() / "empty-bin";
    ScopedEnv path_env{"PATH", empty_bin.string()};
    ScopedEnv url_env{"VANTREL_WHISPER_MODELS_URL", repo.base_url()};
    fs::path asr_dir = home.path() / ".vantrel" / "local_asr";
    fs::path models_dir = asr_dir / "models";
    fs::path bin_dir = asr_dir / "bin";

    void SetUp() override {
        make_dir(empty_bin, 0755);
        make_dir(home.path() / ".vantrel");
    }
};

TEST_F(LocalAsrTest, StatusWithNothingInstalled) {
    EXPECT_EQ(local_asr_dir(), asr_dir);
    EXPECT_EQ(local_asr_models_dir(), models_dir);
    const std::string m = models_dir.string();
    const std::string u = repo.base_url();
    // The j delimiter is needed because the labels put a closing parenthesis right before a quote,
    // which would end a plain raw string. The repository address ends in a slash, so the file name
    // is appended directly. Comparing the dumped text also fixes the order of the keys.
    const std::string expected =
        R"j({"ok":true,"cli_available":false,"cli_path":"","models_dir":")j" + m +
        R"j(","active_model_id":null,"models":[)j"
        R"j({"id":"small-q5_1","label":"Whisper Small Q5 (中英均衡 · 推荐)","filename":"ggml-small-q5_1.bin","size_mb":190,"recommended":true,"download_url":")j" +
        u + R"j(ggml-small-q5_1.bin","installed":false,"local_path":")j" + m + R"j(/ggml-small-q5_1.bin"},)j"
        R"j({"id":"base","label":"Whisper Base (轻量极速)","filename":"ggml-base.bin","size_mb":148,"recommended":false,"download_url":")j" +
        u + R"j(ggml-base.bin","installed":false,"local_path":")j" + m + R"j(/ggml-base.bin"},)j"
        R"j({"id":"large-v3-turbo-q5_0","label":"Whisper Large-v3-Turbo Q5 (高精度)","filename":"ggml-large-v3-turbo-q5_0.bin","size_mb":574,"recommended":false,"download_url":")j" +
        u + R"j(ggml-large-v3-turbo-q5_0.bin","installed":false,"local_path":")j" + m +
        R"j(/ggml-large-v3-turbo-q5_0.bin"}],"install_hint":")j" + std::string(kWhisperInstallHint) + "\"}";
    EXPECT_EQ(util::dump_json(local_asr_status_json(local_asr_status())), expected);
}

TEST_F(LocalAsrTest, DirectoryComesFromTheAccountWithoutHome) {
    // Saves HOME so that the raw unsetenv and setenv calls below are undone when the test ends.
    ScopedEnv keep_home("HOME", home.path().string());
    ::unsetenv("HOME");
    const fs::path dir = local_asr_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.filename(), "local_asr");
    // rfind with position 0 yields 0 exactly when the string starts with the prefix, so this rules
    // out a path in the temporary folder whose next part begins with vantrel.
    EXPECT_NE(dir.string().rfind(fs::temp_directory_path().string() + "/vantrel", 0), 0u);
    ::setenv("HOME", "", 1);
    // An empty HOME gives the same folder as an unset one.
    EXPECT_EQ(local_asr_dir(), dir);
}

TEST_F(LocalAsrTest, InstalledAndActiveModels) {
    make_dir(models_dir);
    write_model(models_dir / "ggml-large-v3-turbo-q5_0.bin", 1'000'001);
    write_model(models_dir / "ggml-small-q5_1.bin", 1'000'000);  // not more than 1,000,000 bytes
    fs::create_directory(models_dir / "ggml-base.bin");           // not a file
    auto status = local_asr_status();
    EXPECT_FALSE(status.models[0].installed);
    EXPECT_FALSE(status.models[1].installed);
    EXPECT_TRUE(status.models[2].installed);
    EXPECT_EQ(status.active_model_id(), "large-v3-turbo-q5_0");
    write_model(models_dir / "ggml-small-q5_1.bin", 1'000'001);
    // With both installed, the small model is chosen over the large one, which was active while it
    // stood alone.
    EXPECT_EQ(local_asr_status().active_model_id(), "small-q5_1");
}

TEST_F(LocalAsrTest, FindsTheToolOnlyWhereOnlyWeCanChangeIt) {
    EXPECT_EQ(find_whisper_cli(), std::nullopt);

    // A tool planted in a group-writable folder on PATH is passed over.
    const fs::path shared = home.path() / "shared-bin";
    make_dir(shared, 0775);
    write_script(shared / "whisper-cpp", "exit 0\n");
    // The empty and the relative entry come first, and neither may stop the search from reaching
    // the absolute one.
    ScopedEnv path("PATH", ":relative/bin:" + shared.string());
    EXPECT_EQ(find_whisper_cli(), std::nullopt);
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    EXPECT_EQ(find_whisper_cli(), shared / "whisper-cpp");

    // The tool folder wins over PATH; a group-writable tool folder does not count.
    make_dir(asr_dir);
    make_dir(bin_dir, 0770);
    write_script(bin_dir / "whisper-cli", "exit 0\n");
    EXPECT_EQ(find_whisper_cli(), shared / "whisper-cpp");
    ASSERT_EQ(::chmod(bin_dir.c_str(), 0700), 0);
    EXPECT_EQ(find_whisper_cli(), bin_dir / "whisper-cli");
    auto status = local_asr_status_json(local_asr_status());
    EXPECT_EQ(status["cli_available"], true);
    EXPECT_EQ(status["cli_path"], (bin_dir / "whisper-cli").string());

    // A group-writable tool file is passed over too.
    ASSERT_EQ(::chmod((bin_dir / "whisper-cli").c_str(), 0775), 0);
    EXPECT_EQ(find_whisper_cli(), shared / "whisper-cpp");
}

TEST_F(LocalAsrTest, RelativePathEntriesAreSkipped) {
    const fs::path cwd = fs::current_path();
    const fs::path here = home.path() / "cwd";
    make_dir(here, 0755);
    write_script(here / "whisper-cli", "exit 0\n");
    ASSERT_EQ(::chdir(here.c_str()), 0);
    {
        // This gives two empty entries, a dot and the empty folder. The first three could all mean
        // the current folder, which holds a runnable tool, so following one of them would find it.
        ScopedEnv path("PATH", "::.:" + empty_bin.string());
        EXPECT_EQ(find_whisper_cli(), std::nullopt);
    }
    // The check above is an EXPECT so that this line still runs when it fails; otherwise later
    // tests in the process would start from this folder.
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST_F(LocalAsrTest, DownloadSavesAndRenames) {
    repo.add_file("ggml-base.bin", {.size = 1'500'000});
    auto saved = download_local_asr_model(" base ");
    ASSERT_TRUE(saved) << saved.error().text();
    const fs::path final_path = models_dir / "ggml-base.bin";
    EXPECT_EQ(util::dump_json(*saved),
              R"({"ok":true,"model_id":"base","saved_path":")" + final_path.string() + R"(","bytes":1500000})");
    const std::string content = testing::read_file(final_path);
    ASSERT_EQ(content.size(), 1'500'000u);
    EXPECT_EQ(content[0], sim::repo_byte(0));
    EXPECT_EQ(content[1'499'999], sim::repo_byte(1'499'999));
    EXPECT_FALSE(fs::exists(models_dir / "ggml-base.bin.part"));
    EXPECT_EQ(repo.requested_paths(), std::vector<std::string>{"/models/ggml-base.bin"});
    auto status = local_asr_status();
    EXPECT_TRUE(status.models[1].installed);
    EXPECT_EQ(status.active_model_id(), "base");

    // A second download replaces the file.
    repo.add_file("ggml-base.bin", {.size = 1'200'000, .close_delimited = true});
    // This body has no length and ends when the connection closes. Its smaller size shows that the
    // old file was replaced.
    ASSERT_TRUE(download_local_asr_model("base"));
    EXPECT_EQ(fs::file_size(final_path), 1'200'000u);
}

TEST_F(LocalAsrTest, DownloadFailures) {
    // Ids are case-sensitive, and the error quotes the id as given, which is why the next message
    // keeps the spaces around nope.
    EXPECT_EQ(download_local_asr_model("Base").error().text(), "Unknown local ASR model id: Base");
    EXPECT_EQ(download_local_asr_model(" nope ").error().text(), "Unknown local ASR model id:  nope ");

    EXPECT_EQ(download_local_asr_model("small-q5_1").error().text(),
              "Download HTTP 404 Not Found from " + repo.base_url() + "ggml-small-q5_1.bin");

    // One byte under the minimum of 1,000,000, so both the partial file and the final one must be
    // absent afterwards.
    repo.add_file("ggml-small-q5_1.bin", {.size = 999'999});
    EXPECT_EQ(download_local_asr_model("small-q5_1").error().text(), "Downloaded file too small (999999 B)");
    EXPECT_FALSE(fs::exists(models_dir / "ggml-small-q5_1.bin.part"));
    EXPECT_FALSE(fs::exists(models_dir / "ggml-small-q5_1.bin"));

    // Exactly 1,000,000 bytes is kept but does not count as installed.
    repo.add_file("ggml-small-q5_1.bin", {.size = 1'000'000});
    auto exact = download_local_asr_model("small-q5_1");
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ((*exact)["bytes"], 1'000'000);
    EXPECT_TRUE(fs::exists(models_dir / "ggml-small-q5_1.bin"));
    EXPECT_FALSE(local_asr_status().models[0].installed);

    // A body cut short is a read failure and leaves nothing behind.
    repo.add_file("ggml-large-v3-turbo-q5_0.bin", {.size = 1'100'000, .claimed_size = 2'000'000});
    // The 1,100,000 bytes sent would pass the minimum size, so the failure comes from the missing
    // part of the claimed 2,000,000.
    EXPECT_EQ(download_local_asr_model("large-v3-turbo-q5_0").error().text().rfind("Stream read failed: ", 0), 0u);
    EXPECT_FALSE(fs::exists(models_dir / "ggml-large-v3-turbo-q5_0.bin.part"));
}

TEST_F(LocalAsrTest, OversizedDownloadsAreAbandoned) {
    // Announced past twice the catalogue size: refused before the body.
    repo.add_file("ggml-base.bin", {.size = 2'000'000, .claimed_size = 2ull * 148 * 1024 * 1024 + 1});
    auto announced = download_local_asr_model("base");
    ASSERT_FALSE(announced);
    // Without a second argument the bound is twice the catalogue size: 2 * 148 * 1024 * 1024 =
    // 310,378,496 bytes. The announced length is one byte more.
    EXPECT_EQ(announced.error().text(), "Download abandoned: more than 310378496 bytes for base from " +
                                            repo.base_url() + "ggml-base.bin");
    EXPECT_FALSE(fs::exists(models_dir / "ggml-base.bin.part"));
    // A body without a length that runs past the bound.
    repo.add_file("ggml-base.bin", {.size = 3'000'000, .close_delimited = true});
    // The second argument replaces the catalogue bound, so a small body can cross it. With no
    // announced length, the excess shows only as bytes arrive.
    auto streamed = download_local_asr_model("base", 2'000'000);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().text().rfind("Download abandoned: more than 2000000 bytes", 0), 0u);
    EXPECT_FALSE(fs::exists(models_dir / "ggml-base.bin.part"));
    EXPECT_FALSE(fs::exists(models_dir / "ggml-base.bin"));
    // Exactly at the bound is fine.
    repo.add_file("ggml-base.bin", {.size = 2'000'000, .close_delimited = true});
    EXPECT_TRUE(download_local_asr_model("base", 2'000'000));
}

TEST_F(LocalAsrTest, OneDownloadPerModelAtATime) {
    repo.add_file("ggml-base.bin", {.size = 1'100'000, .hold = true});
    repo.add_file("ggml-small-q5_1.bin", {.size = 1'100'000});
    auto first = std::async(std::launch::async, [] { return download_local_asr_model("base"); });
    // Without this wait the second call for base could start before the first and take its place,
    // so the test holds back until one request is active.
    testing::eventually([&] { return repo.active() > 0; }, std::chrono::seconds(10));
    ASSERT_EQ(repo.active(), 1);
    EXPECT_EQ(download_local_asr_model("base").error().text(), "A download of base is already running");
    EXPECT_TRUE(download_local_asr_model("small-q5_1"));  // another model may run meanwhile
    // Must come before get(), which would otherwise wait for a body that is still held.
    repo.release_held();
    auto done = first.get();
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(download_local_asr_model("base"));
}

TEST_F(LocalAsrTest, DeleteModel) {
    EXPECT_EQ(delete_local_asr_model("BASE").error().text(), "Unknown local ASR model id: BASE");
    EXPECT_TRUE(delete_local_asr_model("base"));  // nothing there
    make_dir(models_dir);
    write_model(models_dir / "ggml-base.bin", 1'000'001);
    EXPECT_TRUE(delete_local_asr_model(" base"));
    EXPECT_FALSE(fs::exists(models_dir / "ggml-base.bin"));
}

TEST_F(LocalAsrTest, RunsTheTool) {
    make_dir(asr_dir);
    make_dir(bin_dir);
    const fs::path tool = bin_dir / "whisper-cli";
    const fs::path args = home.path() / "args.txt";
    // printf repeats its format for each argument, so args.txt gets one argument per line. The
    // second printf emits padded and blank lines: the lines are trimmed, empty ones dropped and
    // the rest joined by a space, giving "a b".
    write_script(tool, "printf '%s\\n' \"$@\" > '" + args.string() + "'\nprintf '\\n a \\n\\n b \\n'\n");
    auto text = run_whisper_cli_blocking(tool, "/m/ggml-base.bin", "/w/clip.wav");
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "a b");
    EXPECT_EQ(testing::read_file(args), "-m\n/m/ggml-base.bin\n-f\n/w/clip.wav\n-nt\n-np\n-l\nauto\n");

    write_script(tool, "printf '\\n  \\n\\n'\n");
    // Blank output with exit status 0 is a success with empty text, not an error.
    EXPECT_EQ(*run_whisper_cli_blocking(tool, "m", "w"), "");

    write_script(tool, "echo ' model missing ' >&2\nexit 3\n");
    EXPECT_EQ(run_whisper_cli_blocking(tool, "m", "w").error().text(), "whisper-cli exited exit status: 3: model missing");

    // $$ is the shell's own process id, so the script dies by signal 9 without an exit status. It
    // wrote nothing to stderr, hence the empty end of the message.
    write_script(tool, "kill -9 $$\n");
    EXPECT_EQ(run_whisper_cli_blocking(tool, "m", "w").error().text(), "whisper-cli exited signal: 9: ");

    EXPECT_EQ(run_whisper_cli_blocking(bin_dir / "missing", "m", "w").error().text().rfind("whisper-cli spawn failed: ", 0),
              0u);
}

}  // namespace
}  // namespace vantrel::speech
