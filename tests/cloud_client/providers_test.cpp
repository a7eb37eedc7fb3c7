// The providers catalogue: the built-in one, and the cloud's merged into it.
#include "cloud_client/providers.hpp"

#include <gtest/gtest.h>

#include "sim/cloud_sim.hpp"

namespace vantrel::cloud_client {
namespace {

using util::Json;

// Reducing a list to its ids lets one comparison check the order, the count and the absence of
// duplicates together.
std::vector<std::string> ids(const std::vector<CloudProviderEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
}
std::vector<std::string> ids(const std::vector<CloudVoiceEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
}

// The order matters, since tests compare the whole list and also expect the first entry right
// after the cloud's own voices.
const std::vector<std::string> kBuiltinVoices = {
    "zh-TW-HsiaoChenNeural", "zh-TW-YunJheNeural", "zh-TW-HsiaoYuNeural", "zh-CN-XiaoxiaoNeural", "zh-CN-YunxiNeural",
    "zh-CN-XiaoyiNeural",    "aura-asteria-en",    "en-US-JennyNeural",   "en-US-GuyNeural"};

CloudProviderCatalog from(const char* reply) { return cloud_catalog_from_reply(Json::parse(reply)); }

// An unreachable cloud is not a failure for the caller: ok stays true and the lists are filled.
// Only from_cloud and error show that the cloud did not answer.
TEST(CloudProviders, UnreachableCloudGivesTheBuiltInCatalogue) {
    auto c = fetch_cloud_providers(sim::CloudSim::unreachable_base_url());
    EXPECT_TRUE(c.ok);
    EXPECT_FALSE(c.from_cloud);
    ASSERT_TRUE(c.error);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // text depends on how the connection failed.
    EXPECT_EQ(c.error->rfind("Cloud providers unavailable: ", 0), 0u) << *c.error;
    EXPECT_EQ(ids(c.tts_providers), (std::vector<std::string>{"auto", "azure", "deepgram", "openai"}));
    EXPECT_EQ(ids(c.asr_providers), (std::vector<std::string>{"auto", "whisper", "deepgram", "openai"}));
    EXPECT_EQ(ids(c.voices), kBuiltinVoices);
    EXPECT_EQ(c.active_rtc_provider, "websocket");
}

TEST(CloudProviders, BuiltInJsonForm) {
    const std::string text = util::dump_json(write_cloud_provider_catalog(builtin_cloud_providers(false, "why")));
    EXPECT_EQ(text.rfind(R"({"ok":true,"from_cloud":false,"active_rtc_provider":"websocket","tts_providers":[)"
                         R"({"id":"auto","name":"Smart Auto","kind":"tts","enabled":true,"badge":"Auto",)"
                         R"("description":"Selects best available neural TTS channel by locale"},)", 0),
              0u)
        << text;
    // The raw string needs the delimiter x because the label ends in a parenthesis followed by a
    // quote, which would close a plain raw string early.
    EXPECT_NE(text.find(R"x({"id":"zh-TW-HsiaoChenNeural","label":"HsiaoChen · Natural (zh-TW)","locale":"zh-TW",)x"
                        R"("provider_id":"azure","gender":"female"})"),
              std::string::npos);
    // The fourteen characters are exactly "error":"why"} with its quotes and brace, so this also
    // proves that error is the last member.
    EXPECT_EQ(text.substr(text.size() - 14), R"("error":"why"})");
}

// The provider and voice lists merge differently. A usable provider list from the cloud replaces
// the built-in one except for "auto", while cloud voices are put in front of the built-in voices.
TEST(CloudProviders, ReplyRows) {
    {
        auto c = from(R"({"tts_providers":["azure"]})");
        EXPECT_TRUE(c.from_cloud);
        EXPECT_FALSE(c.error);
        EXPECT_EQ(ids(c.tts_providers), (std::vector<std::string>{"auto", "azure"}));
        EXPECT_EQ(c.tts_providers[0].name, "Smart Auto");
        // A row that is just a string serves as both id and name, and its kind comes from the list
        // it stands in.
        EXPECT_EQ(c.tts_providers[1], (CloudProviderEntry{"azure", "azure", "tts", true, "", ""}));
        // The reply names no speech recognisers, so that list stays built in; each list is decided
        // on its own.
        EXPECT_EQ(ids(c.asr_providers), (std::vector<std::string>{"auto", "whisper", "deepgram", "openai"}));
        EXPECT_EQ(ids(c.voices), kBuiltinVoices);
    }
    {
        auto c = from(R"({"tts":[{"id":"auto","name":"Cloud Auto"},{"id":"Auto"}]})");
        // Ids are compared with case, so "Auto" is a separate provider. The cloud's own "auto" row
        // is kept with its name, and the built-in one is added only when that exact id is missing.
        EXPECT_EQ(ids(c.tts_providers), (std::vector<std::string>{"auto", "Auto"}));
        EXPECT_EQ(c.tts_providers[0].name, "Cloud Auto");
        auto capital = from(R"({"tts":[{"id":"Auto"}]})");
        EXPECT_EQ(ids(capital.tts_providers), (std::vector<std::string>{"auto", "Auto"}));
    }
    {
        // Row by row: "a" is disabled; "b" has an unusable enabled value, so its available value
        // false decides; "c" counts 1 as true; the numeric id 7 becomes "7"; the blank key and the
        // bare number 5 are dropped.
        auto c = from(R"({"asr_providers":[{"id":"a","enabled":false},{"id":"b","enabled":"x","available":false},)"
                      R"({"id":"c","enabled":1},{"provider_id":7,"label":"Seven","region":"EU"},{"key":" "},5]})");
        EXPECT_EQ(ids(c.asr_providers), (std::vector<std::string>{"auto", "c", "7"}));
        EXPECT_EQ(c.asr_providers[2].name, "Seven");
        EXPECT_EQ(c.asr_providers[2].badge, "EU");
        EXPECT_EQ(c.asr_providers[2].kind, "asr");
    }
    {
        // A null "tts" at the top still hides the nested list, and as it holds no rows the
        // built-in providers stay. Only when the outer member is absent is the nested one read.
        auto c = from(R"({"tts":null,"providers":{"tts":["x"]}})");
        EXPECT_EQ(ids(c.tts_providers), (std::vector<std::string>{"auto", "azure", "deepgram", "openai"}));
        auto nested = from(R"({"providers":{"tts":["x"]}})");
        EXPECT_EQ(ids(nested.tts_providers), (std::vector<std::string>{"auto", "x"}));
    }
    {
        auto c = from(R"({"voices":[{"id":"my-voice"}]})");
        // One cloud voice plus the nine built-in ones makes ten. The missing locale becomes en-US,
        // which is also put into the label after the id.
        ASSERT_EQ(c.voices.size(), 10u);
        EXPECT_EQ(c.voices[0], (CloudVoiceEntry{"my-voice", "my-voice (en-US)", "en-US", "auto", ""}));
        EXPECT_EQ(c.voices[1].id, kBuiltinVoices[0]);
    }
    {
        auto c = from(R"({"voices_by_locale":{"zh-TW":["voice-a"],"en-US":["voice-b"]}})");
        // The reply writes zh-TW first, yet the en-US voice comes out first.
        EXPECT_EQ(c.voices[0].id, "voice-b");
        EXPECT_EQ(c.voices[0].locale, "en-US");
        EXPECT_EQ(c.voices[1].id, "voice-a");
        EXPECT_EQ(c.voices[1].locale, "zh-TW");
    }
    {
        auto c = from(R"({"voices":[{"id":"en-US-GuyNeural","label":"Cloud Guy"},{"id":"en-US-GuyNeural"}]})");
        // The cloud's entry takes the place of the built-in voice with the same id, and its repeat
        // is ignored, so the count stays nine. It also moves to the front.
        EXPECT_EQ(c.voices.size(), 9u);
        EXPECT_EQ(c.voices[0].label, "Cloud Guy");
    }
    {
        auto c = from(R"({"tts_providers":[{"id":"eleven","enabled":false,"voices":[{"voice_id":"e1","name":" "}]}],)"
                      R"("realtime":{"provider":"agora"}})");
        // Voices listed inside a provider are collected even though that provider is disabled, and
        // they carry its id. The blank name falls back to the voice id.
        EXPECT_EQ(c.voices[0], (CloudVoiceEntry{"e1", "e1 (en-US)", "en-US", "eleven", ""}));
        EXPECT_EQ(c.active_rtc_provider, "agora");
        // The only row was disabled, which leaves no usable provider, so the whole built-in list
        // stays instead of "auto" alone.
        EXPECT_EQ(ids(c.tts_providers), (std::vector<std::string>{"auto", "azure", "deepgram", "openai"}));
    }
    {
        auto c = from("[1,2]");
        // A reply of the wrong shape still counts as an answer from the cloud; it just adds
        // nothing to the catalogue.
        EXPECT_TRUE(c.from_cloud);
        EXPECT_EQ(ids(c.voices), kBuiltinVoices);
    }
}

TEST(CloudProviders, AgainstTheFake) {
    sim::CloudSim cloud;
    auto c = fetch_cloud_providers(cloud.base_url());
    EXPECT_TRUE(c.from_cloud);
    EXPECT_EQ(ids(c.tts_providers), (std::vector<std::string>{"auto", "azure"}));
    // The catalogue is asked for without a token, so the header must be absent.
    EXPECT_FALSE(cloud.requests().at(0).header("Authorization"));

    cloud.set_fault("GET", "/api/v1/cloud/providers", {.status = 503, .body = ""});
    c = fetch_cloud_providers(cloud.base_url());
    EXPECT_FALSE(c.from_cloud);
    // An HTTP failure with an empty body is reported by its status alone, without the prefix used
    // for an unreachable cloud.
    EXPECT_EQ(c.error, "HTTP 503");

    // No status is set this time, so the empty body reaches the JSON parser and the failure is a
    // parse error, not an HTTP one.
    cloud.set_fault("GET", "/api/v1/cloud/providers", {.body = ""});
    c = fetch_cloud_providers(cloud.base_url());
    EXPECT_FALSE(c.from_cloud);
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.error->rfind("JSON parse error: ", 0), 0u);
}

}  // namespace
}  // namespace vantrel::cloud_client
