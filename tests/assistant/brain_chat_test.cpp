// One exchange with each brain (the fake cloud, the fake OpenAI and the fake
// local model server), the reply readers' edge cases, the labels, and the
// speech settings that go with each choice.
#include "assistant/brain_chat.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "assistant/openai_key.hpp"
#include "platform/fake_credential_store.hpp"
#include "settings/builtin_companions.hpp"
#include "sim/chat_sim.hpp"
#include "sim/cloud_sim.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::assistant {
namespace {

using settings::AiService;
using sim::ChatSim;
using sim::CloudSim;
using util::Json;

// Sends one message through each brain to simulated servers and checks both the request that went
// out and the reply or error that came back. The fixture sets up the servers, the stored key and
// the addresses; request() then gives a request that works for each of the three services, and the
// failure cases spoil one thing at a time. brain_chat_reply reports the exact error, while
// assistant_brain_reply turns an error into no value and adds a label to a success. The last two
// tests check the speech settings resolve_ai_service derives and the addresses openai_api_base
// accepts.
constexpr LocalModelLimits kRoomy{
    .connect_ms = 5'000, .model_list_ms = 15'000, .capability_ms = 15'000, .test_ms = 30'000, .chat_ms = 30'000};

// The order of the members matters, since they are built from top to bottom and destroyed in
// reverse. store_installed takes the address of store, and openai_address asks openai for its URL,
// so both must come after what they use.
struct Brains : ::testing::Test {
    CloudSim cloud;
    ChatSim openai;
    ChatSim ollama;
    platform::FakeCredentialStore store;
    testing::ScopedTools<const platform::CredentialStore*> store_installed{&store};
    testing::ScopedTools<platform::OpenAiApiSettings> openai_address{{openai.base_url() + "/v1"}};

    void SetUp() override {
        // The account starts with 50 credits, which is why the first cloud chat expects 49 left.
        cloud.add_account({"u1", "a@b.test", "pw", "A", 50, Json::array()});
        cloud.add_session("tok-1", "a@b.test");
        // Must be the same key as the one stored on the next line, or the simulated server answers
        // 401.
        openai.require_bearer("sk-test");
        store.put(std::string(kOpenAiKeyService), std::string(kOpenAiKeyAccount), "sk-test");
        // A single model, because request() names none: the local brain then takes the only one
        // there is.
        ollama.add_model("llama3:8b");
    }

    // The blanks around the token are deliberate: the header is expected to carry "Bearer tok-1",
    // which shows that the token is trimmed.
    BrainRequest request(AiService service) {
        BrainRequest r;
        r.settings.ai_service = service;
        r.settings.cloud_base_url = cloud.base_url();
        r.settings.cloud_api_token = " tok-1 ";
        r.settings.ollama_base_url = ollama.base_url();
        r.persona.id = "duck";
        r.persona.tts_voice = "en-US-GuyNeural";
        r.language = "en";
        r.system_prompt = "You are Duck.";
        r.message = "What now?";
        return r;
    }

    // Makes the simulated cloud answer with this status and body, then sends an ordinary request.
    // The result is returned unchecked, as callers expect failures as well as replies.
    Result<BrainReply> cloud_reply_to(int status, const std::string& body) {
        cloud.set_fault("POST", "/api/v1/cloud/chat", {.status = status, .body = body});
        return brain_chat_reply(request(AiService::vantrel));
    }
};

TEST_F(Brains, CloudChatRequestAndReply) {
    cloud.set_chat_reply("  Ship it.  ");
    auto reply = brain_chat_reply(request(AiService::vantrel));
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(*reply, (BrainReply{"Ship it.", 49}));
    auto sent = cloud.requests("POST", "/api/v1/cloud/chat");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // Shows where role_preset in the body below comes from: the avatar id "duck" maps to the
    // persona key "geek".
    EXPECT_EQ(settings::persona_key_for_avatar("duck"), "geek");
    // With no active device, device_id is sent as null and not left out. Both locale and
    // tts_language come from the request's language.
    EXPECT_EQ(sent[0].body, R"({"device_id":null,"include_tts":false,"locale":"en","message":"What now?",)"
                            R"("role_preset":"geek","system_prompt":"You are Duck.","tts_language":"en",)"
                            R"("tts_voice":"en-US-GuyNeural"})");

    auto req = request(AiService::vantrel);
    req.settings.active_cloud_device_id = "  dev-7 ";
    req.language = "zh-TW";
    ASSERT_TRUE(brain_chat_reply(req));
    // Index 1, because the request from the first half of the test is still recorded at 0.
    const Json body = Json::parse(cloud.requests("POST", "/api/v1/cloud/chat").at(1).body);
    EXPECT_EQ(body["device_id"], "dev-7");
    EXPECT_EQ(body["locale"], "zh-TW");
    EXPECT_EQ(body["tts_language"], "zh-TW");
}

TEST_F(Brains, CloudChatEdgeCases) {
    // Only a real boolean false in "ok" refuses the reply; the string "false" doesn't. For the
    // error text, "error" goes before "message", and a value that is empty or not a string is
    // passed over, ending in the fixed text. "text" is used when "reply" is absent, but a null
    // "reply" still hides it. The status is looked at before the body, so a 401 reports its number
    // and not "Token expired".
    const struct {
        int status;
        std::string body;
        // No value means the row expects an error. The credits are dropped, and the reply kept,
        // unless they are an integer that fits a signed 64-bit number: -3 and 9223372036854775807
        // pass, while 12.5, "7" and 9223372036854775808 leave them empty.
        std::optional<BrainReply> reply;
        std::string error;
    } cases[] = {
        {200, R"({"ok":false,"error":42})", std::nullopt, "Cloud chat returned ok=false"},
        {200, R"({"ok":false,"message":"quota exceeded"})", std::nullopt, "quota exceeded"},
        {200, R"({"ok":false,"error":"no credits","message":"quota exceeded"})", std::nullopt, "no credits"},
        {200, R"({"ok":false,"message":null})", std::nullopt, "Cloud chat returned ok=false"},
        {200, R"({"ok":false,"message":""})", std::nullopt, "Cloud chat returned ok=false"},
        {200, R"({"ok":false,"reply":"hi"})", std::nullopt, "Cloud chat returned ok=false"},
        {200, R"({"ok":"false","reply":"hi"})", BrainReply{"hi", std::nullopt}, ""},
        {200, R"({"reply":null,"text":"hello"})", std::nullopt, "Cloud chat returned empty reply"},
        {200, R"({"text":" hello "})", BrainReply{"hello", std::nullopt}, ""},
        {200, R"({"reply":"  \n "})", std::nullopt, "Cloud chat returned empty reply"},
        {200, R"({"reply":5})", std::nullopt, "Cloud chat returned empty reply"},
        {200, R"({})", std::nullopt, "Cloud chat returned empty reply"},
        {200, R"(["hi"])", std::nullopt, "Cloud chat returned empty reply"},
        {200, R"({"reply":"ok","credits_remaining":12.5})", BrainReply{"ok", std::nullopt}, ""},
        {200, R"({"reply":"ok","credits_remaining":-3})", BrainReply{"ok", -3}, ""},
        {200, R"({"reply":"ok","credits_remaining":"7"})", BrainReply{"ok", std::nullopt}, ""},
        {200, R"({"reply":"ok","credits_remaining":9223372036854775807})", BrainReply{"ok", INT64_MAX}, ""},
        {200, R"({"reply":"ok","credits_remaining":9223372036854775808})", BrainReply{"ok", std::nullopt}, ""},
        {200, R"({"reply":"ok","credits_remaining":-9223372036854775808})", BrainReply{"ok", INT64_MIN}, ""},
        {200, R"({"reply":"ok","credits_remaining":-9223372036854775809})", BrainReply{"ok", std::nullopt}, ""},
        {401, R"({"error":"Token expired"})", std::nullopt, "Cloud chat HTTP 401"},
        {503, "", std::nullopt, "Cloud chat HTTP 503"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = cloud_reply_to(c.status, c.body);
        if (c.reply) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, *c.reply);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
    // Only the prefix is compared, because the rest is the JSON parser's own wording.
    auto not_json = cloud_reply_to(200, "<html>");
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(not_json.error().text().starts_with("Cloud chat JSON error: ")) << not_json.error().text();
}

TEST_F(Brains, CloudChatFailsBeforeOrWithoutTheCloud) {
    auto req = request(AiService::vantrel);
    // A token of only blanks counts as missing and is caught before anything is sent, as the
    // request count of 0 shows.
    req.settings.cloud_api_token = " \t ";
    EXPECT_EQ(brain_chat_reply(req).error().text(), "Missing cloud_api_token");
    EXPECT_EQ(cloud.requests().size(), 0u);

    req = request(AiService::vantrel);
    req.settings.cloud_base_url = CloudSim::unreachable_base_url();
    EXPECT_TRUE(brain_chat_reply(req).error().text().starts_with("Cloud chat request error: "));

    // A reply past the cap is a failed read, not a cut JSON text.
    auto big = cloud_reply_to(200, R"({"reply":")" + std::string(kBrainReplyMaxBytes, 'a') + "\"}");
    // The padding alone is as long as the cap, so the 12 bytes of JSON around it push the body
    // over.
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().text().starts_with("Cloud chat request error: ")) << big.error().text();
}

TEST_F(Brains, OpenAiChatRequestAndFailures) {
    openai.set_reply("  Sure thing.  ");
    auto reply = brain_chat_reply(request(AiService::openai));
    ASSERT_TRUE(reply) << reply.error().text();
    // This brain reports no credits, so the second field stays empty.
    EXPECT_EQ(*reply, (BrainReply{"Sure thing.", std::nullopt}));
    auto sent = openai.requests("POST", "/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(sent[0].body, R"({"messages":[{"content":"You are Duck.","role":"system"},)"
                            R"({"content":"What now?","role":"user"}],"model":"gpt-4o-mini"})");

    // The reply is trimmed before the check, so one of only blanks counts as empty.
    openai.set_reply("   ");
    EXPECT_EQ(brain_chat_reply(request(AiService::openai)).error().text(), "Empty OpenAI reply");
    // Valid JSON of the wrong shape (no choices, null content, an array at the top) must end in
    // the same error as an empty reply and not in an exception.
    for (const char* body : {R"({"choices":[]})", R"({"choices":[{"message":{"content":null}}]})", R"([])"}) {
        openai.set_status("POST", "/v1/chat/completions", 200, body);
        EXPECT_EQ(brain_chat_reply(request(AiService::openai)).error().text(), "Empty OpenAI reply") << body;
    }
    // Here the error carries the status with its reason phrase, where the cloud brain gives the
    // number alone.
    openai.set_status("POST", "/v1/chat/completions", 500, "{}");
    EXPECT_EQ(brain_chat_reply(request(AiService::openai)).error().text(), "HTTP 500 Internal Server Error");
    // Without this the forced 500 would stay in place and hide the 401 that the wrong key must
    // produce next.
    openai.peer().clear_faults();

    // The key comes from the store, and nowhere else.
    store.put(std::string(kOpenAiKeyService), std::string(kOpenAiKeyAccount), "sk-wrong");
    EXPECT_EQ(brain_chat_reply(request(AiService::openai)).error().text(), "HTTP 401 Unauthorized");
    platform::FakeCredentialStore empty;
    store_installed.set(&empty);
    // Taken before the two store failures, to show that neither sends a request. A store without
    // the key and a store that can't be reached give different texts.
    const std::size_t before = openai.requests().size();
    EXPECT_EQ(brain_chat_reply(request(AiService::openai)).error().text(),
              "OpenAI key unavailable in system credential store");
    empty.set_faults({.unavailable = true});
    EXPECT_EQ(brain_chat_reply(request(AiService::openai)).error().text(), "System credential store unavailable");
    EXPECT_EQ(openai.requests().size(), before);
}

TEST_F(Brains, LocalChatAndLabels) {
    ollama.set_reply("Local hello.");
    // The long limits keep a slow test machine from running into a timeout, which would fail the
    // exchange for a reason the test isn't about.
    auto reply = brain_chat_reply(request(AiService::local), kRoomy);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(*reply, (BrainReply{"Local hello.", std::nullopt}));
    // Both sides are parsed first, so only the content and the order of the messages count, not
    // spacing or key order.
    EXPECT_EQ(Json::parse(ollama.requests("POST", "/api/chat").at(0).body)["messages"],
              Json::parse(R"([{"content":"You are Duck.","role":"system"},{"content":"What now?","role":"user"}])"));

    // The local brain folds its failures into one text: a server error here and an undecided
    // choice of model below read the same.
    ollama.set_status("POST", "/api/chat", 500, "{}");
    EXPECT_EQ(brain_chat_reply(request(AiService::local), kRoomy).error().text(), "Local model unavailable");
    ollama.peer().clear_faults();
    ollama.add_model("mistral:7b");  // two models, none wanted
    EXPECT_EQ(brain_chat_reply(request(AiService::local), kRoomy).error().text(), "Local model unavailable");
    auto req = request(AiService::local);
    // Naming one of the two installed models settles the choice, so the same request now succeeds.
    req.settings.ollama_model = "mistral:7b";
    EXPECT_TRUE(brain_chat_reply(req, kRoomy));

    auto other = request(AiService::vantrel);
    // The capitals make this an unknown value. Reading the text doesn't fail; the value is carried
    // along and refused only when a brain has to be chosen.
    other.settings.ai_service = util::TextEnum<AiService>::from_text("OpenAI");
    EXPECT_EQ(brain_chat_reply(other).error().text(), "Unknown AI service");
    EXPECT_EQ(assistant_brain_reply(other), std::nullopt);

    // The label names where the reply came from and isn't the service's own name: vantrel gives
    // "cloud" and local gives "ollama".
    const std::pair<AiService, std::string> labels[] = {
        {AiService::vantrel, "cloud"}, {AiService::openai, "openai"}, {AiService::local, "ollama"}};
    for (const auto& [service, label] : labels) {
        auto r = request(service);
        // Needed for the local row, since two models are installed by now and none would be picked
        // without a name.
        r.settings.ollama_model = "mistral:7b";
        auto labelled = assistant_brain_reply(r, kRoomy);
        ASSERT_TRUE(labelled) << label;
        EXPECT_EQ(labelled->label, label);
    }
    auto failing = request(AiService::vantrel);
    failing.settings.cloud_api_token.clear();
    EXPECT_EQ(assistant_brain_reply(failing), std::nullopt);
}

TEST_F(Brains, ResolveAiServiceSetsUpSpeech) {
    // Every field set here differs from what the OpenAI choice writes, so the checks can tell a
    // kept value from a replaced one.
    settings::DesktopSettings s;
    s.whisper_base_url = "https://whisper.example/v1";
    s.whisper_api_key = "wk";
    s.whisper_model = "large";
    s.openai_tts_voice = "nova";
    // Switched on so that the false expected below shows it was cleared and not merely left at a
    // default.
    s.cloud_fallback_to_local = true;

    s.ai_service = AiService::local;
    auto local = resolve_ai_service(s);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->asr_mode, settings::AsrMode::macos);
    EXPECT_EQ(local->tts_mode, settings::TtsMode::macos);
    EXPECT_FALSE(local->cloud_fallback_to_local);
    // The local choice changes the speech modes but leaves the user's own Whisper address, key,
    // model and voice alone.
    EXPECT_EQ(local->whisper_base_url, "https://whisper.example/v1");
    EXPECT_EQ(local->whisper_api_key, "wk");
    EXPECT_EQ(local->whisper_model, "large");
    EXPECT_EQ(local->openai_tts_voice, "nova");

    s.ai_service = AiService::vantrel;
    auto cloud_speech = resolve_ai_service(s);
    ASSERT_TRUE(cloud_speech);
    EXPECT_EQ(cloud_speech->asr_mode, settings::AsrMode::vantrel_cloud);
    EXPECT_EQ(cloud_speech->tts_mode, settings::TtsMode::vantrel_cloud);
    EXPECT_FALSE(cloud_speech->cloud_fallback_to_local);

    s.ai_service = AiService::openai;
    auto with_openai = resolve_ai_service(s);
    ASSERT_TRUE(with_openai) << with_openai.error().text();
    EXPECT_EQ(with_openai->asr_mode, settings::AsrMode::whisper);
    EXPECT_EQ(with_openai->tts_mode, settings::TtsMode::openai);
    // The OpenAI choice replaces the user's speech values: address from the installed setting,
    // keys from the credential store, and fixed models and voice, so "nova" becomes "alloy".
    EXPECT_EQ(with_openai->whisper_base_url, openai.base_url() + "/v1");
    EXPECT_EQ(with_openai->openai_tts_base_url, openai.base_url() + "/v1");
    EXPECT_EQ(with_openai->whisper_api_key, "sk-test");
    EXPECT_EQ(with_openai->openai_tts_api_key, "sk-test");
    EXPECT_EQ(with_openai->whisper_model, "whisper-1");
    EXPECT_EQ(with_openai->openai_tts_model, "tts-1");
    EXPECT_EQ(with_openai->openai_tts_voice, "alloy");

    // A failed read gives the same text as a missing key; only an unavailable store has its own.
    store.set_faults({.read_fails = true});
    EXPECT_EQ(resolve_ai_service(s).error().text(), "OpenAI key unavailable in system credential store");

    // The store still fails at this point, yet the error is about the service, so an unknown
    // service is refused without the key's state mattering.
    s.ai_service = util::TextEnum<AiService>::from_text("OpenAI");
    EXPECT_EQ(resolve_ai_service(s).error().text(), "Unknown AI service");
}

TEST(OpenAiAddress, PublicByDefaultPlainHttpOnlyOnLoopback) {
    const struct {
        const char* setting;
        std::optional<std::string> base;
    } cases[] = {
        {"", "https://api.openai.com/v1"},
        {"  ", "https://api.openai.com/v1"},
        {"http://127.0.0.1:9/v1/", "http://127.0.0.1:9/v1"},
        {"http://localhost:9/v1", "http://localhost:9/v1"},
        {"http://[::1]:9/v1", "http://[::1]:9/v1"},
        {"https://openai.example/v1", "https://openai.example/v1"},
        {"http://openai.example/v1", std::nullopt},
        {"http://192.168.1.20/v1", std::nullopt},
        {"ftp://127.0.0.1/v1", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Set anew for each row, so every case reads its own address; this test doesn't use the
        // fixture and its simulated one.
        testing::ScopedTools<platform::OpenAiApiSettings> address({c.setting});
        auto base = openai_api_base();
        if (c.base) {
            ASSERT_TRUE(base) << base.error().text();
            EXPECT_EQ(*base, *c.base);
        } else {
            ASSERT_FALSE(base);
            EXPECT_EQ(base.error().text(), "Invalid OpenAI API address");
        }
    }
}

}  // namespace
}  // namespace vantrel::assistant
