// On-device recognition of a local talk recording (with a fake of the
// module's answer and with the in-process module on the fake recogniser),
// and the intercom's spoken line.
#include "assistant/intercom_speech.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/openai_key.hpp"
#include "media/wav.hpp"
#include "platform/fake_credential_store.hpp"
#include "platform/fake_speech_recognizer.hpp"
#include "platform/openai_api.hpp"
#include "settings/language.hpp"
#include "sim/speech_sim.hpp"
#include "support/files.hpp"
#include "support/scoped_tools.hpp"
#include "support/synthesis_fixture.hpp"

namespace vantrel::assistant {
namespace {

using namespace std::string_literals;

// The bytes need not be playable, since the fake recogniser only compares them. The zero before
// the last byte matters: a writer that took the recording for a C string would stop after seven
// bytes and fail the comparison.
const std::vector<std::uint8_t> kWav = {'R', 'I', 'F', 'F', 1, 2, 3, 0, 4};

// Filled in while the recogniser runs. The file is removed before the tested function returns, so
// whether its content was right has to be decided inside the call and kept as a flag.
struct Seen {
    std::string path;
    std::string locale;
    bool file_held_the_wav = false;
};

// Answers `json` and notes what it was given.
LocalIntercomRecognizer answering(std::string json, Seen& seen) {
    // The lambda owns its JSON but refers to the caller's Seen, which must therefore outlive the
    // recognition call. The path and locale arrive as views and are copied because the tests read
    // them after the call.
    return [json = std::move(json), &seen](std::string_view path, std::string_view locale) -> Result<std::string> {
        seen.path = std::string(path);
        seen.locale = std::string(locale);
        const std::string held = testing::read_file(seen.path);
        // Building the string from iterators keeps the zero byte, so all nine bytes are compared.
        seen.file_held_the_wav = held == std::string(kWav.begin(), kWav.end());
        return json;
    };
}

TEST(LocalIntercomRecognition, AnswersOfTheModule) {
    testing::SynthesisHome home;
    // Exactly one of text and error is set in a row; a null text sends the row to the failure
    // branch.
    struct Case {
        const char* json;
        const char* text;   // recognised, or
        const char* error;  // the failure
    };
    // Two failures are told apart. Broken JSON (the sixth row lacks its closing brace) or a
    // missing "ok" is an invalid response. A readable reply with "ok" false, blank text, or
    // "on_device" false or absent means the recording was not recognised. A missing "on_device"
    // thus counts as false, not as malformed.
    const Case cases[] = {
        {R"({"ok":true,"text":"  go forward  ","on_device":true})", "go forward", nullptr},
        {R"({"ok":true,"text":"go","on_device":false})", nullptr,
         "On-device recognition could not recognize this recording"},
        {R"({"ok":true,"text":"go"})", nullptr, "On-device recognition could not recognize this recording"},
        {R"({"ok":true,"text":"   ","on_device":true})", nullptr,
         "On-device recognition could not recognize this recording"},
        {R"({"ok":false,"text":"go","on_device":true,"error":"x"})", nullptr,
         "On-device recognition could not recognize this recording"},
        {R"({"ok":true,"text":"go","on_device":true)", nullptr, "Invalid on-device recognition response"},
        {R"({"text":"go","on_device":true})", nullptr, "Invalid on-device recognition response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Seen seen;
        auto r = recognize_local_intercom_recording(kWav, "en-US", answering(c.json, seen));
        if (c.text) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, c.text);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        }
        // The file held the recording during the call and is gone afterwards.
        EXPECT_TRUE(seen.file_held_the_wav);
        // A search that may only start at position 0 returns 0 just when the name begins with the
        // prefix.
        EXPECT_EQ(std::filesystem::path(seen.path).filename().string().rfind("pelk_local_intercom_", 0), 0u);
        EXPECT_EQ(std::filesystem::path(seen.path).extension(), ".wav");
        EXPECT_FALSE(std::filesystem::exists(seen.path));
        // Checked for the failing rows too, so an early return on a bad reply must still clean up.
        EXPECT_TRUE(home.temp_files().empty());
    }
}

TEST(LocalIntercomRecognition, LocaleIsNormalisedNulIncluded) {
    testing::SynthesisHome home;
    // The s suffix keeps the full length: the third locale is five characters with a zero in the
    // middle, where a plain literal would end after "en".
    for (const std::string& locale : {"en_us"s, "zh-Hant"s, "en\0US"s, ""s}) {
        // The reply carries no text, so the outcome is discarded; only the locale handed to the
        // recogniser counts here.
        Seen seen;
        (void)recognize_local_intercom_recording(kWav, locale, answering(R"({"ok":true})", seen));
        EXPECT_EQ(seen.locale, settings::normalize_asr_locale(locale));
        // Holds on its own, even if the shared normaliser used as the expected value above were to
        // let a zero through.
        EXPECT_EQ(seen.locale.find('\0'), std::string::npos);
    }
    EXPECT_TRUE(home.temp_files().empty());
}

TEST(LocalIntercomRecognition, ModuleFailureKeepsItsTextAndRemovesTheFile) {
    testing::SynthesisHome home;
    // A recogniser that fails by itself has its error passed on word for word, not replaced by one
    // of the two texts in the table above.
    auto r = recognize_local_intercom_recording(kWav, "en-US", [](std::string_view, std::string_view) -> Result<std::string> {
        return make_error("pelk_speech FFI returned null pointer");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "pelk_speech FFI returned null pointer");
    EXPECT_TRUE(home.temp_files().empty());
}

TEST(LocalIntercomRecognition, InProcessModuleRecognisesOnTheDeviceOnly) {
    testing::SynthesisHome home;
    const auto wav = media::write_wav_pcm16(16000, media::Pcm16(16000, 100));
    platform::FakeSpeechRecognizerConfig config;
    // The two sources give different texts, so a result taken from the server would show up in the
    // comparison.
    config.device.final_text = " turn left ";
    config.server.final_text = "from the server";
    platform::install_fake_speech_recognizer(config);
    // With no recogniser argument the call goes to the in-process module.
    auto r = recognize_local_intercom_recording(wav, "en-US");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "turn left");

    // Without on-device recognition the server is never asked.
    config.on_device = false;
    platform::install_fake_speech_recognizer(config);
    r = recognize_local_intercom_recording(wav, "en-US");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "On-device recognition could not recognize this recording");
    // An empty task list shows that the refusal came before any recognition started, not after a
    // server result was thrown away.
    EXPECT_TRUE(platform::fake_speech_recognizer_log().tasks.empty());
    platform::uninstall_fake_speech_recognizer();
    EXPECT_TRUE(home.temp_files().empty());
}

TEST(IntercomSpeech, OpenAiWithTheStoredKeyOrTheCompletionVoice) {
    testing::SynthesisHome home;
    sim::OpenAiSpeechSim openai("sk-intercom");
    platform::FakeCredentialStore store;
    // Declared after the store, so it is destroyed first and the installed pointer does not
    // outlast what it points to.
    testing::ScopedTools<const platform::CredentialStore*> store_installed{&store};
    testing::ScopedTools<platform::OpenAiApiSettings> address{{openai.base_url()}};
    store.put(std::string(kOpenAiKeyService), std::string(kOpenAiKeyAccount), "sk-intercom");

    settings::DesktopSettings s;
    s.language = "en";
    s.ai_service = settings::AiService::openai;
    settings::DeviceConfigV1 device;
    device.audio.sound_mode = settings::SoundMode::human;
    // The device itself asks for the system voice, so an "openai:" engine below can only come from
    // the intercom rule.
    device.audio.voice_engine = settings::VoiceEngine::system;

    auto spoken = synthesize_with_intercom_provider("Hello there", s, device, true);
    ASSERT_TRUE(spoken) << spoken.error().text();
    EXPECT_EQ(spoken->engine.rfind("openai:", 0), 0u);
    const auto requests = openai.requests();
    ASSERT_EQ(requests.size(), 1u);

    // Without the intercom flag, and with "local", the completion voice.
    for (auto [service, intercom] : {std::pair(settings::AiService::openai, false),
                                     std::pair(settings::AiService::local, true)}) {
        // Each pair breaks one of the two conditions: OpenAI without the flag, then the flag
        // without OpenAI. Both must hold for the OpenAI voice.
        s.ai_service = service;
        spoken = synthesize_with_intercom_provider("Hello there", s, device, intercom);
        ASSERT_TRUE(spoken) << spoken.error().text();
        EXPECT_EQ(spoken->engine.rfind("macos:", 0), 0u);
    }
    // Still the single request from the first synthesis, so neither pair contacted the service.
    EXPECT_EQ(openai.requests().size(), 1u);

    // No stored key: the key's failure.
    platform::FakeCredentialStore empty;
    testing::ScopedTools<const platform::CredentialStore*> nothing_stored{&empty};
    // Set back because the loop left the service at "local", which would never look for the key.
    s.ai_service = settings::AiService::openai;
    spoken = synthesize_with_intercom_provider("Hello there", s, device, true);
    ASSERT_FALSE(spoken);
    // A missing key is reported as a failure; there is no silent change to the completion voice.
    EXPECT_EQ(spoken.error().text(), "OpenAI key unavailable in system credential store");
}

}  // namespace
}  // namespace vantrel::assistant
