/*
 * Drives recognize_recording from a WAV file to its result, first with a scripted recogniser and
 * then with the real pocketsphinx one. The scripted tests install a configuration, run one
 * recording and then read both the result and the recogniser's log, which shows how many samples
 * arrived and how many tasks were released. Installation comes before the run, since the
 * configuration decides the outcome. Text and error are independent optionals: a result may hold
 * both, one or neither.
 */
#include "speech_common/recognition.hpp"

#include <gtest/gtest.h>

#include "platform/fake_speech_recognizer.hpp"
#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"

namespace vantrel::speech_common {
namespace {

using platform::SpeechTaskRoute;

// The installed fake outlives a single call, so the destructor takes it out again; otherwise it
// would still be in place for the next test. home precedes wav because the recording is written
// into its folder.
struct FakeRecognizer : ::testing::Test {
    testing::TempHome home;
    std::filesystem::path wav = testing::goforward_wav(home.path());
    ~FakeRecognizer() override { platform::uninstall_fake_speech_recognizer(); }
};

TEST_F(FakeRecognizer, FeedsTheWholeRecordingAt16kInChunks) {
    platform::FakeSpeechRecognizerConfig c;
    c.device.final_text = "done";
    platform::install_fake_speech_recognizer(c);
    auto r = recognize_recording(platform::fake_speech_recognizer(), "en-US", wav, SpeechTaskRoute::on_device);
    EXPECT_EQ(r.text, "done");
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.timed_out);
    auto log = platform::fake_speech_recognizer_log();
    // The fixture is already at 16 kHz, so the count must match exactly: no chunk is lost, and a
    // shorter last chunk is not padded.
    EXPECT_EQ(log.samples_fed, testing::goforward_samples().size());
    EXPECT_EQ(log.released, 1);
}

TEST_F(FakeRecognizer, ResamplesOtherRates) {
    auto samples = testing::goforward_samples();
    // Each sample is doubled, so n samples become 2n at 32 kHz. Resampling to 16 kHz has to bring
    // the count back to n.
    std::vector<std::int16_t> stretched(samples.size() * 2);  // the same audio as if at 32 kHz
    for (std::size_t i = 0; i < stretched.size(); ++i) stretched[i] = samples[i / 2];
    testing::write_wav(home.path() / "32k.wav", 32000, stretched);
    platform::install_fake_speech_recognizer();
    (void)recognize_recording(platform::fake_speech_recognizer(), "en-US", home.path() / "32k.wav",
                              SpeechTaskRoute::on_device);
    EXPECT_EQ(platform::fake_speech_recognizer_log().samples_fed, samples.size());
}

TEST_F(FakeRecognizer, DeadlineKeepsThePartialText) {
    platform::FakeSpeechRecognizerConfig c;
    c.device.partial = "go forward";
    c.device.final_text = "never reached";
    // Each feed counts as 10 s, so the check before the fourth chunk ends the run. That is why
    // exactly three chunks are logged below and the final text is not used.
    c.device.ms_per_feed = 10'000;  // three chunks pass the 30 s deadline
    platform::install_fake_speech_recognizer(c);
    auto r = recognize_recording(platform::fake_speech_recognizer(), "en-US", wav, SpeechTaskRoute::on_device);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.text, "go forward");
    EXPECT_EQ(r.error, "recognition_timeout");
    auto log = platform::fake_speech_recognizer_log();
    EXPECT_EQ(log.samples_fed, 3 * kRecognitionChunkSamples);
    // A timed-out task has to be released just as a finished one is.
    EXPECT_EQ(log.released, 1);
}

TEST_F(FakeRecognizer, DeadlineEdge) {
    // The deadline is checked before each chunk and before the end of audio.
    const std::size_t chunks = (testing::goforward_samples().size() + kRecognitionChunkSamples - 1) /
                               kRecognitionChunkSamples;
    // The number of chunks times these values falls just under and just over 30 s. With 10 chunks,
    // for example, 2999 ms gives 29,990 and 3001 ms gives 30,010. In the second case only 27,009
    // ms have passed before the last chunk, so the check before the end of audio is the one that
    // catches it.
    for (auto [ms, times_out] : {std::pair{std::int64_t{30'000} / std::int64_t(chunks) - 1, false},
                                  std::pair{std::int64_t{30'000} / std::int64_t(chunks) + 1, true}}) {
        platform::FakeSpeechRecognizerConfig c;
        c.device.final_text = "text";
        c.device.ms_per_feed = ms;
        platform::install_fake_speech_recognizer(c);
        auto r = recognize_recording(platform::fake_speech_recognizer(), "en-US", wav, SpeechTaskRoute::on_device);
        EXPECT_EQ(r.timed_out, times_out) << ms;
        // No partial text is configured, so a timeout leaves nothing to return.
        EXPECT_EQ(r.text.has_value(), !times_out) << ms;
    }
}

TEST_F(FakeRecognizer, Failures) {
    // Partial text survives an error, whether it comes while feeding or at the end. A recogniser
    // that does not exist and an empty final text both give neither text nor error, so a caller
    // cannot tell them apart from the result.
    struct Case {
        platform::FakeSpeechOutcome outcome;
        std::optional<std::string> text, error;
    } cases[] = {
        {{.feed_error = "engine broke", .partial = "go"}, "go", "engine broke"},
        {{.feed_error = "engine broke"}, std::nullopt, "engine broke"},
        {{.start_error = "no model"}, std::nullopt, "no model"},
        {{.no_recognizer = true}, std::nullopt, std::nullopt},
        {{.partial = "go forward", .final_error = "late failure"}, "go forward", "late failure"},
        {{.final_text = ""}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        platform::FakeSpeechRecognizerConfig cfg;
        cfg.device = c.outcome;
        platform::install_fake_speech_recognizer(cfg);
        auto r = recognize_recording(platform::fake_speech_recognizer(), "en-US", wav, SpeechTaskRoute::on_device);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(r.timed_out);
        auto log = platform::fake_speech_recognizer_log();
        // Compared with the number of logged tasks instead of a fixed 1, so the check holds
        // whether or not a case gets as far as starting one.
        EXPECT_EQ(log.released, static_cast<int>(log.tasks.size()));
    }
}

TEST_F(FakeRecognizer, UnreadableRecordings) {
    platform::install_fake_speech_recognizer();
    testing::write_file(home.path() / "text.wav", "not audio at all");
    testing::write_wav(home.path() / "empty.wav", 16000, {});
    // A file that cannot be read as audio, here plain text or a folder, has a different error from
    // a WAV that is well formed but holds no samples.
    struct Case {
        std::filesystem::path path;
        const char* error;
    } cases[] = {
        {home.path() / "text.wav", "could_not_read_recording"},
        {home.path() / "empty.wav", "invalid_recording_buffer"},
        {home.path(), "could_not_read_recording"},
    };
    for (const auto& c : cases) {
        auto r = recognize_recording(platform::fake_speech_recognizer(), "en-US", c.path, SpeechTaskRoute::on_device);
        EXPECT_EQ(r.error, c.error) << c.path;
        EXPECT_FALSE(r.text);
    }
    // Each of these recordings must be turned down before any audio reaches the recogniser.
    EXPECT_EQ(platform::fake_speech_recognizer_log().samples_fed, 0u);
}

TEST(PocketsphinxRecognition, GoForwardTenMeters) {
    testing::TempHome home;
    auto wav = testing::goforward_wav(home.path());
    const auto& backend = platform::pocketsphinx_backend();
    // Twice: the second run reuses the loaded decoder and must not differ.
    for (int i = 0; i < 2; ++i) {
        auto r = recognize_recording(backend, "en-US", wav, SpeechTaskRoute::on_device);
        EXPECT_EQ(r.text, testing::kGoForwardText);
        EXPECT_FALSE(r.error);
    }
    // No network recogniser on Linux: nothing, and the file is not read.
    auto server = recognize_recording(backend, "en-US", home.path() / "missing.wav", SpeechTaskRoute::server);
    EXPECT_FALSE(server.text);
    EXPECT_FALSE(server.error);
}

TEST(PocketsphinxRecognition, SilenceGivesNoText) {
    testing::TempHome home;
    // One second of zeros. Silence is not a failure, so the error stays empty as well as the text.
    testing::write_wav(home.path() / "silence.wav", 16000, std::vector<std::int16_t>(16000, 0));
    auto r = recognize_recording(platform::pocketsphinx_backend(), "en-US", home.path() / "silence.wav",
                                 SpeechTaskRoute::on_device);
    EXPECT_FALSE(r.text);
    EXPECT_FALSE(r.error);
}

}  // namespace
}  // namespace vantrel::speech_common
