// The recognition permission as the page sees it, on the fake recogniser.
#include "speech/speech_status.hpp"

#include <gtest/gtest.h>

#include "platform/fake_speech_recognizer.hpp"
#include "support/event_log.hpp"

namespace vantrel::speech {
namespace {

using platform::FakeSpeechRecognizerConfig;

// Checks how a recogniser reply becomes the status record and JSON the page receives, then how
// that record is sent as an event. The first test feeds results straight to the converter; the
// next two install a fake recogniser and go through the locale and permission calls. The fake is
// installed by free functions and so outlives a test object, which is why TearDown removes it.
// Each install replaces the previous one, so a test can move through several permission states.
struct SpeechStatusTest : ::testing::Test {
    void TearDown() override { platform::uninstall_fake_speech_recognizer(); }
};

std::string json_of(const SpeechStatus& s) { return util::dump_json(speech_status_json(s)); }

// An error clears helper_found, while unreadable text still counts as a found helper. authorized
// follows ok, not the status text: {"ok":true} alone gives "unknown" with authorized true.
TEST_F(SpeechStatusTest, FromResult) {
    struct Case {
        Result<std::string> result;
        std::string out;
    } cases[] = {
        {make_error("Invalid locale string contains interior NUL"),
         R"({"helper_found":false,"helper_path":"inproc:Speech.framework","auth_status":"ffi_error","authorized":false,"on_device_available":false})"},
        {std::string("not json"),
         R"({"helper_found":true,"helper_path":"inproc:Speech.framework","auth_status":"parse_error","authorized":false,"on_device_available":false})"},
        {std::string(R"({"ok":true})"),
         R"({"helper_found":true,"helper_path":"inproc:Speech.framework","auth_status":"unknown","authorized":true,"on_device_available":false})"},
        {std::string(R"( {"ok":false,"status":"denied","on_device":true} )"),
         R"({"helper_found":true,"helper_path":"inproc:Speech.framework","auth_status":"denied","authorized":false,"on_device_available":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_of(speech_status_from_result(c.result)), c.out);
}

// The locale matters only for on_device_available here. "zh_CN" matches the installed "zh-CN", so
// underscore and hyphen forms are equal, and "en-US" is not in that list.
TEST_F(SpeechStatusTest, ForLocaleReadsTheModule) {
    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthNotDetermined, .locales = {"zh-CN"}});
    auto s = speech_status_for_locale("auto");
    EXPECT_TRUE(s.helper_found);
    EXPECT_EQ(s.auth_status, "not_determined");
    EXPECT_FALSE(s.authorized);
    s = speech_status_for_locale("zh_CN");
    EXPECT_TRUE(s.on_device_available);
    s = speech_status_for_locale("en-US");
    EXPECT_FALSE(s.on_device_available);

    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthAuthorized});
    EXPECT_EQ(json_of(speech_status_for_locale("en-US")),
              R"({"helper_found":true,"helper_path":"inproc:Speech.framework","auth_status":"authorized","authorized":true,"on_device_available":true})");
}

// An undecided status leads to one request and takes its answer; a denied one is returned as it
// stands. The second count is 0, not 1, because installing again starts a new log.
TEST_F(SpeechStatusTest, RequestPermissionAsksOnlyWhenUndecided) {
    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthNotDetermined,
                                              .request_answer = platform::kSpeechAuthAuthorized,
                                              .launched_app_bundle = true});
    auto s = request_speech_permission("en-US");
    EXPECT_EQ(s.auth_status, "authorized");
    EXPECT_TRUE(s.authorized);
    EXPECT_EQ(platform::fake_speech_recognizer_log().requests, 1);

    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthDenied, .launched_app_bundle = true});
    s = request_speech_permission("en-US");
    EXPECT_EQ(s.auth_status, "denied");
    EXPECT_FALSE(s.authorized);
    EXPECT_EQ(platform::fake_speech_recognizer_log().requests, 0);
}

TEST_F(SpeechStatusTest, EmitsTheEvent) {
    testing::EventLog log;
    SpeechStatus s{true, "inproc:Speech.framework", "authorized", true, false};
    ASSERT_TRUE(emit_speech_status(log.sink(), s));
    // The size must hold before events[0] is read.
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].first, "tabberly://speech-status");
    EXPECT_EQ(log.events[0].second, json_of(s));
}

}  // namespace
}  // namespace vantrel::speech
