// The local model server: which addresses are used, what its model list
// yields, the status the settings page gets and the chat request itself,
// against the fake chat server.
#include "assistant/local_model.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/desktop_settings.hpp"
#include "sim/chat_sim.hpp"
#include "sim/http_peer.hpp"

namespace vantrel::assistant {
namespace {

using sim::ChatSim;
using sim::ChatSimMode;
using util::Json;

// Room for a loaded machine; the cases about a limit shorten one step.
constexpr LocalModelLimits kRoomy{
    .connect_ms = 5'000, .model_list_ms = 15'000, .capability_ms = 15'000, .test_ms = 30'000, .chat_ms = 30'000};

// An empty model means that no particular model is wanted.
settings::DesktopSettings with_server(const std::string& url, const std::string& model = "") {
    settings::DesktopSettings s;
    s.ollama_base_url = url;
    s.ollama_model = model;
    return s;
}

LocalModelStatus status_of(const std::string& endpoint, const std::optional<std::string>& model = std::nullopt,
                           bool test = false, const LocalModelLimits& limits = kRoomy) {
    // The settings are plain defaults, so the address comes from the argument alone. With no model
    // given, the wanted name is the one in the default settings.
    return local_model_status(settings::DesktopSettings{}, endpoint, model, test, limits);
}

TEST(LocalModelEndpoint, OnlyLoopbackHttpAddressesAreRequested) {
    ChatSim chat;
    // With one usable model listed, the accepted address further down can reach "ready".
    chat.add_model("llama3:8b");
    const std::string port = std::to_string(chat.port());
    // Refused before anything is sent.
    for (const std::string& bad : std::vector<std::string>{"http://192.168.1.20:" + port, "ftp://127.0.0.1:" + port,
                                  "http://user@127.0.0.1:" + port, "http://user:pw@127.0.0.1:" + port,
                                  "http://127.0.0.1:" + port + "/?x=1", "http://127.0.0.1:" + port + "/#top",
                                  "http://example.com:" + port, "127.0.0.1:" + port, "", "not a url",
                                  "http://128.0.0.1:" + port, "http://[::2]:" + port}) {
        SCOPED_TRACE(bad);
        // The whole status is compared: a refused address yields neither a model nor a list. An
        // empty address is refused as well, not replaced by the one in the settings.
        EXPECT_EQ(status_of(bad), (LocalModelStatus{"invalid_endpoint", std::nullopt, {}}));
    }
    // Most of the loopback variants carry the simulator's real port, so a request sent by mistake
    // would be counted here. Refusal therefore rests on the text of the address, not on a failed
    // connection.
    EXPECT_EQ(chat.requests().size(), 0u);

    // localhost is asked at 127.0.0.1, under /api/.
    EXPECT_EQ(status_of(" http://localhost:" + port + " ").status, "ready");
    // The address was given with a space on either side, so it is trimmed before use.
    auto tags = chat.requests("GET", "/api/tags");
    ASSERT_EQ(tags.size(), 1u);
    // The Host header shows that the name was replaced before the request was made; name lookup
    // has no say in where it goes.
    EXPECT_EQ(tags[0].header("Host"), "127.0.0.1:" + port);
}

TEST(LocalModelEndpoint, TheBaseDropsTrailingSlashesAndAFinalV1) {
    ChatSim chat;
    const std::string root = chat.base_url();
    const std::string api = root + "/api/";
    // Each pair is a setting and the base it must give. Trailing slashes go first, then one final
    // "/v1", then "/api/" is added. So "/v1//" becomes "/v1" and then the root, while "/v1/v1"
    // loses only its last part and keeps "/v1". Any other folder stays.
    const std::pair<std::string, std::string> cases[] = {
        {root, api},
        {root + "/", api},
        {root + "/v1", api},
        {root + "/v1/", api},
        {root + "/v1//", api},
        {"http://localhost:" + std::to_string(chat.port()) + "/v1", api},
        {root + "/ollama", root + "/ollama/api/"},
        {root + "/v1/v1", root + "/v1/api/"},
    };
    for (const auto& [setting, base] : cases) {
        SCOPED_TRACE(setting);
        auto probe = probe_local_model_endpoint(with_server(setting), kRoomy);
        // Only rows that end at the simulator's own "/api/" can get an answer, and only those
        // return a base to compare.
        if (base == api) {
            ASSERT_TRUE(probe) << probe.error().text();
            EXPECT_EQ(probe->base_url, base);
        } else {
            // The server has no such folder: the address is still formed as said.
            ASSERT_FALSE(probe);
            EXPECT_EQ(probe.error().code(), "offline");
        }
    }
    // A failed probe returns no base, so the last two rows are checked by the path that the server
    // saw.
    EXPECT_EQ(chat.count("GET", "/ollama/api/tags"), 1u);
    EXPECT_EQ(chat.count("GET", "/v1/api/tags"), 1u);
}

TEST(LocalModelEndpoint, ModelListRepliesThatAreNotUsefulAreOffline) {
    // In this mode the server runs and has a model but gives no usable answer at the list path.
    ChatSim lm_studio(ChatSimMode::lm_studio);
    lm_studio.add_model("qwen2.5:7b");
    EXPECT_EQ(status_of(lm_studio.base_url()), (LocalModelStatus{"offline", std::nullopt, {}}));
    // The list was asked for once, so the address itself was accepted; "offline" describes the
    // answer, not the address.
    EXPECT_EQ(lm_studio.count("GET", "/api/tags"), 1u);

    EXPECT_EQ(status_of(sim::HttpPeer::unreachable_base_url()).status, "offline");

    ChatSim chat;
    // The 500 and 301 rows carry a well-formed list, so the status alone rules them out. The 200
    // rows fail by body: no JSON, "models" that is not an array, a bare array, or no "models"
    // member.
    for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
             {500, R"({"models":[]})"}, {200, "not json"}, {200, R"({"models":{}})"}, {200, R"([])"},
             {200, R"({"tags":[]})"}, {301, R"({"models":[]})"}}) {
        SCOPED_TRACE(body);
        chat.set_status("GET", "/api/tags", status, body);
        EXPECT_EQ(status_of(chat.base_url()).status, "offline");
    }
    // An empty list is an answer: nothing to choose.
    chat.set_status("GET", "/api/tags", 200, R"({"models":[]})");
    // The same body as in the 500 and 301 rows, now with status 200, moves the result from
    // "offline" to "not_configured".
    EXPECT_EQ(status_of(chat.base_url()), (LocalModelStatus{"not_configured", std::nullopt, {}}));
}

TEST(LocalModelEndpoint, TheModelListIsReadUpToItsCap) {
    // A list padded to exactly the cap, and one byte more.
    auto body_of = [](std::size_t total) {
        // The filler sits in an extra member beside the list, so the body remains valid JSON at
        // any length and only its size can make it fail.
        const std::string head = R"({"models":[{"name":"m","size":1}],"pad":")";
        const std::string tail = "\"}";
        // The filler is the total less both ends, which makes the body exactly the requested size.
        // The total must not be smaller than the two ends together, or the unsigned subtraction
        // wraps.
        return head + std::string(total - head.size() - tail.size(), 'x') + tail;
    };
    ChatSim chat;
    chat.set_status("GET", "/api/tags", 200, body_of(kLocalModelListMaxBytes));
    // The cap is inclusive: a body of exactly that many bytes is still parsed.
    EXPECT_EQ(status_of(chat.base_url()), (LocalModelStatus{"ready", "m", {"m"}}));
    chat.set_status("GET", "/api/tags", 200, body_of(kLocalModelListMaxBytes + 1));
    // One byte more and the whole list is refused; it is not cut to the cap and read in part.
    EXPECT_EQ(status_of(chat.base_url()).status, "offline");
}

TEST(LocalModelList, OnlyLocalModelsAreListedOnceInByteOrder) {
    // A row without a name is an entry that must be skipped. The size has to be a positive whole
    // number. A remote host counts only as a non-empty string, so "" and 7 do not exclude the
    // entry. Names ending in ":cloud" or "-cloud" are dropped, by exact case, while a model named
    // just "cloud" stays.
    const struct {
        const char* entry;
        std::optional<std::string> name;
    } cases[] = {
        {R"({"name":"llama3:8b","size":4661224676})", "llama3:8b"},
        {R"({"name":"a","size":1})", "a"},
        {R"({"name":"a","size":0})", std::nullopt},
        {R"({"name":"a","size":-5})", std::nullopt},
        {R"({"name":"a","size":1.5})", std::nullopt},
        {R"({"name":"a","size":"12"})", std::nullopt},
        {R"({"name":"a"})", std::nullopt},
        {R"({"name":"a","size":1,"remote_host":"https://ollama.com:443"})", std::nullopt},
        {R"({"name":"a","size":1,"remote_model":"gpt-oss:120b"})", std::nullopt},
        {R"({"name":"a","size":1,"remote_host":""})", "a"},
        {R"({"name":"a","size":1,"remote_host":7})", "a"},
        {R"({"name":"gpt-oss:120b:cloud","size":1})", std::nullopt},
        {R"({"name":"deepseek-v3.1:671b-cloud","size":1})", std::nullopt},
        {R"({"name":"cloud","size":1})", "cloud"},
        {R"({"name":"a:Cloud","size":1})", "a:Cloud"},
        {R"({"name":5,"size":1})", std::nullopt},
        {R"({"model":"a","size":1})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"("a")", std::nullopt},
        {R"({"name":"a","size":18446744073709551615})", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The last row holds the largest unsigned 64-bit value. Read as a signed number it would
        // turn into -1 and the model would be lost, so the size must be tested as unsigned.
        EXPECT_EQ(parse_local_model_entry(Json::parse(c.entry)), c.name);
    }

    ChatSim chat;
    // One name comes twice and must be listed once. "Alpha" and "alpha" are different models, and
    // the capital sorts first because its byte value is lower.
    for (const char* name : {"zeta:1b", "Alpha:2b", "alpha:2b", "zeta:1b", "b"}) chat.add_model(name);
    // Size zero, the two cloud names and the two remote entries must all disappear, leaving four
    // of the ten entries added here.
    chat.add_model("empty:0b", 0);
    chat.add_model("gpt-oss:20b-cloud");
    chat.add_model("kimi:cloud");
    chat.add_model_entry(Json{{"name", "far"}, {"size", 9}, {"remote_host", "https://ollama.com:443"}});
    chat.add_model_entry(Json{{"name", "far2"}, {"size", 9}, {"remote_model", "x"}});
    const auto status = status_of(chat.base_url());
    // Four models and none of them wanted gives no choice, yet the list is still returned for the
    // user to pick from.
    EXPECT_EQ(status.status, "not_configured");
    EXPECT_EQ(status.models, (std::vector<std::string>{"Alpha:2b", "alpha:2b", "b", "zeta:1b"}));
}

TEST(LocalModelChoice, TheWantedModelOrTheOnlyOne) {
    const std::vector<std::string> one{"llama3:8b"};
    const std::vector<std::string> two{"llama3:8b", "qwen2.5:7b"};
    // With a single model, an empty wish or the name "qwen2.5:7b" settles for whatever is there,
    // but another name such as "mistral" is not replaced. With two models only an exact match is
    // chosen: outer blanks are trimmed, and case matters.
    const struct {
        const char* wanted;
        const std::vector<std::string>* models;
        std::optional<std::string> chosen;
    } cases[] = {
        {"", &one, "llama3:8b"},           {"qwen2.5:7b", &one, "llama3:8b"}, {"  qwen2.5:7b ", &one, "llama3:8b"},
        {"mistral", &one, std::nullopt},   {"", &two, std::nullopt},          {"qwen2.5:7b", &two, "qwen2.5:7b"},
        {" llama3:8b\t", &two, "llama3:8b"}, {"LLAMA3:8B", &two, std::nullopt}, {"mistral", &two, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(choose_local_model(c.wanted, *c.models), c.chosen);
    }
    // The rule for a single model must not reach into an empty list.
    EXPECT_EQ(choose_local_model("", {}), std::nullopt);
}

TEST(LocalModelHosts, LoopbackOnly) {
    // The IPv4 loopback block counts as a whole, not just its first address, and the IPv6 form is
    // accepted with or without brackets.
    for (const char* host : {"localhost", "127.0.0.1", "127.255.0.9", "[::1]", "::1"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    // The last names test the parsing: a host that merely begins like a loopback name or address
    // is refused, and so is the IPv4 loopback wrapped in IPv6.
    for (const char* host : {"128.0.0.1", "0.0.0.0", "10.0.0.1", "[::2]", "localhost.example", "127.0.0.1.nip.io",
                             "", "[::ffff:127.0.0.1]"})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}

TEST(LocalModelStatus, ChoiceCapabilityAndTestPrompt) {
    ChatSim chat;
    chat.add_model("qwen2.5:7b");
    // One model, the default wanted.
    EXPECT_EQ(status_of(chat.base_url()), (LocalModelStatus{"ready", "qwen2.5:7b", {"qwen2.5:7b"}}));
    // Even without the test prompt, the chosen model's capabilities are asked for. With no such
    // request, at(0) throws and the test fails.
    EXPECT_EQ(chat.requests("POST", "/api/show").at(0).body, R"({"model":"qwen2.5:7b"})");

    // Capabilities: an array without "completion" fails the model; any other answer passes it.
    for (const auto& [caps, status] : std::vector<std::pair<Json, std::string>>{
             {Json::array({"completion", "tools"}), "ready"},
             {Json::array({"embedding"}), "not_configured"},
             {Json::array(), "not_configured"},
             {Json("completion"), "ready"},
             {Json(nullptr), "ready"}}) {
        SCOPED_TRACE(caps.dump());
        chat.set_capabilities("qwen2.5:7b", caps);
        // A model that fails the capability check is still named in the status, unlike the case
        // where no model could be chosen.
        EXPECT_EQ(status_of(chat.base_url()), (LocalModelStatus{status, "qwen2.5:7b", {"qwen2.5:7b"}}));
    }
    chat.set_status("POST", "/api/show", 500, "oops");
    // An error reply says nothing about the model, so it does not count against it.
    EXPECT_EQ(status_of(chat.base_url()).status, "ready");

    // A show request that hangs past its limit passes.
    chat.set_delay("POST", "/api/show", 60'000);
    // Only the capability step is shortened. The list request keeps its roomy limit, so a slow
    // machine cannot turn this into "offline".
    LocalModelLimits short_show = kRoomy;
    short_show.capability_ms = 300;
    EXPECT_EQ(status_of(chat.base_url(), std::nullopt, false, short_show).status, "ready");

    // Two models, neither wanted.
    ChatSim two;
    two.add_model("llama3:8b");
    two.add_model("mistral:7b");
    EXPECT_EQ(status_of(two.base_url(), "phi3"),
              (LocalModelStatus{"not_configured", std::nullopt, {"llama3:8b", "mistral:7b"}}));
    // Capabilities are asked for only once a model has been chosen.
    EXPECT_EQ(two.count("POST", "/api/show"), 0u);
    // The model passed as an argument decides between the two.
    EXPECT_EQ(status_of(two.base_url(), "mistral:7b").model, "mistral:7b");
}

TEST(LocalModelStatus, TheTestPromptMustBeAnsweredInTime) {
    ChatSim chat;
    chat.add_model("llama3:8b");
    EXPECT_EQ(status_of(chat.base_url(), std::nullopt, true), (LocalModelStatus{"ready", "llama3:8b", {"llama3:8b"}}));
    // Must stop the test on failure, because the next line indexes the request.
    ASSERT_EQ(chat.count("POST", "/api/chat"), 1u);
    // The body is compared as text, members in name order, so a change to the prompt, the options
    // or the streaming flag shows up here.
    EXPECT_EQ(chat.requests("POST", "/api/chat")[0].body,
              R"({"messages":[{"content":"Reply with one word: ready.","role":"user"}],"model":"llama3:8b",)"
              R"("options":{"num_ctx":1024,"num_predict":120},"stream":false})");

    // Without test no prompt is sent.
    EXPECT_EQ(status_of(chat.base_url()).status, "ready");
    // The count stays at the one prompt from the call above.
    EXPECT_EQ(chat.count("POST", "/api/chat"), 1u);

    LocalModelLimits short_test = kRoomy;
    // The delay of 60 seconds far exceeds these 400 ms, so the prompt runs out of time while list
    // and capability steps keep their room.
    short_test.test_ms = 400;
    chat.set_delay("POST", "/api/chat", 60'000);
    // The model stays in the status, which shows which one failed to answer.
    EXPECT_EQ(status_of(chat.base_url(), std::nullopt, true, short_test),
              (LocalModelStatus{"test_failed", "llama3:8b", {"llama3:8b"}}));
    chat.set_status("POST", "/api/chat", 200, R"({"message":{"content":""}})");
    EXPECT_EQ(status_of(chat.base_url(), std::nullopt, true).status, "test_failed");
}

TEST(LocalModelStatus, WritesItsMembersInNameOrder) {
    EXPECT_EQ(write_local_model_status({"ready", "m", {"a", "m"}}), R"({"model":"m","models":["a","m"],"status":"ready"})");
    // Without a model the member is left out altogether, not written as null; an empty list is
    // still written.
    EXPECT_EQ(write_local_model_status({"offline", std::nullopt, {}}), R"({"models":[],"status":"offline"})");
}

TEST(LocalModelChat, RepliesAndFailureTexts) {
    ChatSim chat;
    chat.add_model("llama3:8b");
    // Built by hand, so the chat request is tested apart from address handling. The base must end
    // in a slash because the request path is put straight after it.
    const LocalModelTarget target{chat.base_url() + "/api/", "llama3:8b"};
    const Json messages = Json::array({Json{{"content", "Be brief."}, {"role", "system"}},
                                       Json{{"content", "Hi"}, {"role", "user"}}});

    chat.set_reply("**Hello** there, see https://example.com for `more`.");
    auto reply = local_model_chat(target, messages, kRoomy);
    ASSERT_TRUE(reply) << reply.error().text();
    // The markup and the link are removed, and the gap that the link leaves between "see" and
    // "for" is closed to one space.
    EXPECT_EQ(*reply, "Hello there, see for more.");
    EXPECT_EQ(chat.requests("POST", "/api/chat").at(0).body,
              R"({"messages":[{"content":"Be brief.","role":"system"},{"content":"Hi","role":"user"}],)"
              R"("model":"llama3:8b","options":{"num_ctx":1024,"num_predict":120},"stream":false})");

    // Cut for speech to 100 characters.
    chat.set_reply(std::string(150, 'a'));
    // Of 150 characters the first 100 remain, with no mark added for the cut.
    EXPECT_EQ(local_model_chat(target, messages, kRoomy).value(), std::string(100, 'a'));

    // The status is judged first: the 500 row has a usable message and is rejected all the same. A
    // body that is not JSON has its own text. Any other body without usable text, even a bare
    // array, counts as no speakable reply. The row with only asterisks and blanks shows that
    // emptiness is judged after the markup is removed.
    const struct {
        int status;
        std::string body;
        std::string error;
    } cases[] = {
        {200, R"({"message":{"role":"assistant"}})", "The local model returned no speakable reply"},
        {200, R"({"message":{"content":7}})", "The local model returned no speakable reply"},
        {200, R"({"message":"hi"})", "The local model returned no speakable reply"},
        {200, R"({"message":{"content":"  **  "}})", "The local model returned no speakable reply"},
        {200, R"([1,2])", "The local model returned no speakable reply"},
        {200, "<html>", "Invalid local chat response"},
        {500, R"({"message":{"content":"hi"}})", "The local chat model rejected this request"},
        {404, R"({"error":"model not found"})", "The local chat model rejected this request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        chat.set_status("POST", "/api/chat", c.status, c.body);
        auto r = local_model_chat(target, messages, kRoomy);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }

    const LocalModelTarget nowhere{sim::HttpPeer::unreachable_base_url() + "/api/", "llama3:8b"};
    // A refused connection and a reply that takes too long give the same text.
    EXPECT_EQ(local_model_chat(nowhere, messages, kRoomy).error().text(), "The local chat model did not respond");
    chat.set_delay("POST", "/api/chat", 60'000);
    LocalModelLimits short_chat = kRoomy;
    short_chat.chat_ms = 300;
    EXPECT_EQ(local_model_chat(target, messages, short_chat).error().text(), "The local chat model did not respond");
    // The unclosed bracket makes the address unreadable, which is reported apart from a server
    // that does not answer.
    EXPECT_EQ(local_model_chat({"http://[::1", "m"}, messages, kRoomy).error().text(), "Invalid local model URL");
}

TEST(LocalModelResolve, ATargetOnlyWithAChosenModel) {
    ChatSim chat;
    // The server answers but lists nothing, so there is no target.
    EXPECT_EQ(resolve_local_model(with_server(chat.base_url()), kRoomy), std::nullopt);
    chat.add_model("llama3:8b");
    // The target holds the normalised base, ready for a chat request, not the address as it was
    // typed.
    EXPECT_EQ(resolve_local_model(with_server(chat.base_url() + "/v1"), kRoomy),
              (LocalModelTarget{chat.base_url() + "/api/", "llama3:8b"}));
    chat.add_model("qwen2.5:7b");
    // The second model ends the rule for a single one, and the empty wish names neither.
    EXPECT_EQ(resolve_local_model(with_server(chat.base_url()), kRoomy), std::nullopt);
    EXPECT_EQ(resolve_local_model(with_server(chat.base_url(), "qwen2.5:7b"), kRoomy)->model, "qwen2.5:7b");
    // A named model does not help when the address is not loopback.
    EXPECT_EQ(resolve_local_model(with_server("http://192.168.1.20:11434", "qwen2.5:7b"), kRoomy), std::nullopt);
}

}  // namespace
}  // namespace vantrel::assistant
