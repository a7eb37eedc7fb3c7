/*
 * Checks how speech recognition finds its model for a locale and which backend answers for it. A
 * locale is turned into a folder, under the home's models folder or at the system's pocketsphinx
 * path, and the model files are picked out of that folder. The Linux backend's answers on whether
 * a recogniser exists, is available or can start follow from what is found there. The paths and
 * the chosen backend are shared settings, so a test that replaces them has to put them back.
 */
#include "platform/speech_recognizer.hpp"

#include <gtest/gtest.h>

#include "platform/fake_speech_recognizer.hpp"
#include "support/files.hpp"
#include "support/scoped_tools.hpp"
#include "support/temp_home.hpp"

namespace vantrel::platform {
namespace {

TEST(SpeechRecognizer, StatusWords) {
    struct Case {
        int status;
        const char* word;
    } cases[] = {{0, "not_determined"}, {1, "denied"}, {2, "restricted"}, {3, "authorized"}, {4, "unknown"},
                 {-1, "unknown"}};
    for (const auto& c : cases) EXPECT_EQ(speech_auth_status_word(c.status), c.word);
}

TEST(SpeechRecognizer, ModelFoldersPerLocale) {
    testing::TempHome home;
    auto models = home.path() / ".vantrel" / "speech_models";
    std::filesystem::create_directories(models / "zh-CN");
    std::filesystem::create_directories(home.path() / "outside");
    EXPECT_EQ(speech_model_dir("zh-CN"), models / "zh-CN");
    EXPECT_FALSE(speech_model_dir("zh-TW"));
    // Nothing was made for en-US under this home: its folder is the system one, whose last part is
    // in lower case.
    EXPECT_EQ(speech_model_dir("en-US"), std::filesystem::path("/usr/share/pocketsphinx/model/en-us"));
    // Never a path outside the models folder.
    for (const char* bad : {"../outside", "..", ".", "", "zh/CN", "en-US/..", "a b"})
        EXPECT_FALSE(speech_model_dir(bad)) << bad;

    // A setting points elsewhere (tests, other installs).
    testing::ScopedTools<SpeechModelPaths> paths({home.path() / "none", home.path()});
    EXPECT_FALSE(speech_model_dir("en-US"));
    // The second path is now the home itself, so the folder made there above is found as if it
    // were a locale's.
    EXPECT_EQ(speech_model_dir("outside"), home.path() / "outside");
}

TEST(SpeechRecognizer, FindsTheModelFiles) {
    auto debian = find_pocketsphinx_model("/usr/share/pocketsphinx/model/en-us");
    ASSERT_TRUE(debian);
    EXPECT_EQ(debian->acoustic_model, "/usr/share/pocketsphinx/model/en-us/en-us");
    EXPECT_EQ(debian->language_model, "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin");
    EXPECT_EQ(debian->dictionary, "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");

    testing::TempHome home;
    auto dir = home.path() / "m";
    testing::write_file(dir / "b.dic", "");
    // A phone model does not stand in for the word model: this file is there from the start, yet
    // the search fails until words.lm is added.
    testing::write_file(dir / "a-phone.lm", "");
    EXPECT_FALSE(find_pocketsphinx_model(dir));  // no acoustic model, no word model
    // The acoustic model is a folder, found here by the mdef inside it; the result names the
    // folder, not the file.
    testing::write_file(dir / "hmm" / "mdef", "");
    EXPECT_FALSE(find_pocketsphinx_model(dir));
    testing::write_file(dir / "words.lm", "");
    auto found = find_pocketsphinx_model(dir);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->acoustic_model, dir / "hmm");
    EXPECT_EQ(found->language_model, dir / "words.lm");
    EXPECT_EQ(found->dictionary, dir / "b.dic");
    EXPECT_FALSE(find_pocketsphinx_model(home.path() / "missing"));
}

TEST(SpeechRecognizer, LinuxTableIsAlwaysAuthorisedAndHasNoServer) {
    testing::TempHome home;
    const auto& b = pocketsphinx_backend();
    EXPECT_EQ(b.authorization_status(), kSpeechAuthAuthorized);
    int answered = -1;
    // The answer is read straight after the call, so the callback has to run before it returns; -1
    // is no status and would show that it had not.
    b.request_authorization([](void* ctx, int s) { *static_cast<int*>(ctx) = s; }, &answered);
    EXPECT_EQ(answered, kSpeechAuthAuthorized);
    EXPECT_FALSE(b.is_launched_app_bundle());
    EXPECT_TRUE(b.recognizer_exists("en-US"));
    EXPECT_TRUE(b.recognizer_available("en-US"));
    EXPECT_TRUE(b.supports_on_device("en-US"));
    EXPECT_FALSE(b.recognizer_exists("zh-CN"));
    EXPECT_FALSE(b.supports_on_device("zh-CN"));
    // A model folder that exists but is empty: a recogniser that is not available.
    std::filesystem::create_directories(home.path() / ".vantrel" / "speech_models" / "ja-JP");
    // The folder alone makes the recogniser exist; being available takes a complete model, and
    // starting a task without one gives null and an error naming the folder.
    EXPECT_TRUE(b.recognizer_exists("ja-JP"));
    EXPECT_FALSE(b.recognizer_available("ja-JP"));
    std::string error;
    EXPECT_EQ(b.start_task("ja-JP", SpeechTaskRoute::on_device, &error), nullptr);
    EXPECT_EQ(error, "speech model is incomplete: " + (home.path() / ".vantrel/speech_models/ja-JP").string());
    // The server route gives no task even for en-US, whose model is available on the device.
    EXPECT_EQ(b.start_task("en-US", SpeechTaskRoute::server, &error), nullptr);
    EXPECT_EQ(error, "");
}

TEST(SpeechRecognizer, BackendSelection) {
    EXPECT_EQ(&speech_recognizer_backend(), &pocketsphinx_backend());
    install_fake_speech_recognizer({.status = kSpeechAuthDenied});
    EXPECT_EQ(&speech_recognizer_backend(), &fake_speech_recognizer());
    EXPECT_EQ(speech_recognizer_backend().authorization_status(), kSpeechAuthDenied);
    // The installed fake stays in force until this call, so leaving it out would hand the fake to
    // later tests in the same process.
    uninstall_fake_speech_recognizer();
    EXPECT_EQ(&speech_recognizer_backend(), &pocketsphinx_backend());
}

}  // namespace
}  // namespace vantrel::platform
