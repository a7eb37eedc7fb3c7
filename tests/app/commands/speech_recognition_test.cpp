// The speech recognition commands through the dispatcher, and the start-up
// permission check.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdlib.h>

#include "app/speech_startup.hpp"
#include "app/app_fixture.hpp"
#include "platform/fake_speech_recognizer.hpp"
#include "sim/speech_peers_sim.hpp"
#include "support/event_log.hpp"
#include "support/files.hpp"

namespace vantrel::app {
namespace {

using testing::AppFixture;

// Compared as raw text with both the command answers and the event payloads, so key order and
// spacing are part of what the tests hold fixed.
constexpr const char* kAuthorizedStatus =
    R"({"helper_found":true,"helper_path":"inproc:Speech.framework","auth_status":"authorized","authorized":true,"on_device_available":true})";

// The fake recogniser is installed for the whole process, not per fixture. TearDown also runs
// after a failed assertion, so it cannot leak into the next test.
struct SpeechCommandsTest : ::testing::Test {
    void TearDown() override { platform::uninstall_fake_speech_recognizer(); }
};

TEST_F(SpeechCommandsTest, StatusAndPermission) {
    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthAuthorized});
    AppFixture rig;
    auto status = rig.call("get_speech_status_cmd");
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, kAuthorizedStatus);

    // Already granted: no prompt, the answer and the event carry the status.
    auto asked = rig.call("request_speech_permission_cmd");
    ASSERT_TRUE(asked) << asked.error().text();
    EXPECT_EQ(*asked, kAuthorizedStatus);
    // The fake counts permission requests; zero shows that the answer came from the status alone.
    EXPECT_EQ(platform::fake_speech_recognizer_log().requests, 0);
    // Waiting for the event keeps the test from depending on whether it is delivered before or
    // after the command returns.
    ASSERT_TRUE(rig.view.wait_for_event("tabberly://speech-status"));
    auto events = rig.view.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload_json, kAuthorizedStatus);

    // Denied earlier: the denied status, authorized false.
    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthDenied, .launched_app_bundle = true});
    // The same rig is asked again after the fake was replaced, so the command must read the status
    // afresh and not repeat the earlier grant.
    asked = rig.call("request_speech_permission_cmd");
    ASSERT_TRUE(asked);
    EXPECT_EQ(nlohmann::json::parse(*asked)["auth_status"], "denied");
    EXPECT_EQ(nlohmann::json::parse(*asked)["authorized"], false);
}

TEST_F(SpeechCommandsTest, LocalModels) {
    AppFixture rig;
    sim::ModelRepoSim repo;
    ::setenv("VANTREL_WHISPER_MODELS_URL", repo.base_url().c_str(), 1);
    // PATH is pointed at a folder that is not created here, so no command line recogniser
    // installed on the machine can turn cli_available true.
    const std::string empty = (rig.home.path() / "none").string();
    ::setenv("PATH", empty.c_str(), 1);
    repo.add_file("ggml-base.bin", {.size = 1'000'001});

    auto status = rig.call("get_local_asr_status");
    ASSERT_TRUE(status) << status.error().text();
    auto j = nlohmann::json::parse(*status);
    EXPECT_EQ(j["cli_available"], false);
    EXPECT_TRUE(j["active_model_id"].is_null());

    // The spaces around the id are trimmed before the lookup, but case is kept: "Base" is refused
    // further down.
    auto saved = rig.call("download_local_asr_model", {{"modelId", " base "}});
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(nlohmann::json::parse(*saved)["bytes"], 1'000'001);
    // A finished download is enough to make the model active; no separate selection is made.
    EXPECT_EQ(nlohmann::json::parse(*rig.call("get_local_asr_status"))["active_model_id"], "base");

    EXPECT_EQ(rig.call("download_local_asr_model", {{"modelId", "Base"}}).error().text(),
              "Unknown local ASR model id: Base");
    // value_or turns a failed call into a plain mismatch, where reading the value of an error
    // would not be valid.
    EXPECT_EQ(rig.call("delete_local_asr_model", {{"modelId", "base"}}).value_or(""), "true");
    EXPECT_TRUE(nlohmann::json::parse(*rig.call("get_local_asr_status"))["active_model_id"].is_null());
    EXPECT_EQ(rig.call("delete_local_asr_model", {{"modelId", "x"}}).error().text(), "Unknown local ASR model id: x");
    ::unsetenv("VANTREL_WHISPER_MODELS_URL");
}

TEST_F(SpeechCommandsTest, StartupCheckAsksOnlyWhenUndecided) {
    using namespace std::chrono;
    // The status is undecided and the fake will grant the request, so the event has to carry the
    // status after the prompt, not the one before it.
    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthNotDetermined,
                                              .request_answer = platform::kSpeechAuthAuthorized,
                                              .launched_app_bundle = true});
    {
        runtime::Runtime runtime;
        testing::EventLog log;
        const auto started = steady_clock::now();
        speech_status_startup_check(runtime, log.sink(), "en-US");
        // The 30 seconds are only an upper limit for a slow machine; the loop ends within about 10
        // ms of the first event.
        const auto deadline = started + seconds(30);
        while (log.count("tabberly://speech-status") == 0 && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
        // Measured before shutdown, so the time spent stopping the runtime cannot help the wait
        // reach the minimum delay checked below.
        const auto waited = steady_clock::now() - started;
        // While the runtime is running the log is read only through count(); the events vector is
        // read directly once shutdown has returned.
        runtime.shutdown();
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_EQ(log.events[0].first, "tabberly://speech-status");
        EXPECT_EQ(log.events[0].second, kAuthorizedStatus);
        EXPECT_GE(waited, kSpeechPromptDelay);
        EXPECT_EQ(platform::fake_speech_recognizer_log().requests, 1);
    }
    // In each of these states the user or the system has already decided, so the check must
    // neither prompt nor publish anything.
    for (int status : {platform::kSpeechAuthAuthorized, platform::kSpeechAuthDenied, platform::kSpeechAuthRestricted}) {
        platform::install_fake_speech_recognizer({.status = status, .launched_app_bundle = true});
        runtime::Runtime runtime;
        testing::EventLog log;
        speech_status_startup_check(runtime, log.sink(), "en-US");
        // The sleep has to outlast the prompt delay. An empty log before that point would prove
        // nothing, because a wrong prompt would not be due yet.
        std::this_thread::sleep_for(kSpeechPromptDelay + milliseconds(400));
        runtime.shutdown();
        EXPECT_TRUE(log.events.empty()) << status;
        // This relies on installing a fake to start a new log, since the undecided case above left
        // its count at 1.
        EXPECT_EQ(platform::fake_speech_recognizer_log().requests, 0);
    }
}

}  // namespace
}  // namespace vantrel::app
