// The minutes' engines and Markdown: the sentence and action rules, the reply
// reader, both Markdown forms (golden files beside this test) and the engine
// order against the fake cloud and the fake Ollama server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recorder_notes/minutes_summary.hpp"
#include "settings/desktop_settings.hpp"
#include "sim/chat_sim.hpp"
#include "sim/cloud_sim.hpp"

namespace vantrel::recorder_notes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The build has to define the macro as a string literal holding the golden folder's path.
const fs::path kGoldenDir = fs::path(VANTREL_RECORDER_NOTES_GOLDEN_DIR) / "minutes";
// A fixed time goes into the footer, so the Markdown is the same on every run and can be compared
// whole.
constexpr const char* kNow = "2026-03-07T09:05:00";

// One transcript for every language: English and Chinese sentences, a
// version number, actions and a repeated line.
constexpr const char* kTranscript =
    "We reviewed the release plan for version 2.5 today. Alice will fix the login bug before Friday. "
    "Bob is willing to help. 下周需要完成接口对接。这个方案很好！Ok. Ok. The deadline is the end of the month?";

// Binary mode keeps the line ends as they are on disk, so the comparison is byte for byte. A file
// that cannot be opened reads as "", which is why expect_golden checks that it exists first.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ASSERT_TRUE needs a function returning void and leaves only this helper, so a loop over several
// golden files goes on after one is missing.
void expect_golden(const std::string& name, const std::string& actual) {
    const fs::path file = kGoldenDir / name;
    // It is enough that the variable is set, whatever its value. The output then replaces the
    // golden file and nothing is compared, so such a run says nothing about correctness; the
    // changed files have to be read by eye.
    if (std::getenv("VANTREL_UPDATE_GOLDEN")) {
        std::ofstream(file, std::ios::binary) << actual;
        return;
    }
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(actual, read_text(file)) << name;
}

TEST(SplitSentences, Table) {
    // An ASCII stop ends a sentence only before white space or the end of the text, which keeps
    // "3.5" and "a.b!c?d" whole. The full-width stops split at once, as Chinese has no space after
    // them. A line feed also splits; pieces are trimmed and blank ones dropped.
    const struct {
        const char* text;
        std::vector<std::string> sentences;
    } cases[] = {
        {"Version 3.5 is out", {"Version 3.5 is out"}},
        {"One. Two", {"One.", "Two"}},
        {"First.\tSecond!\u3000Third? end", {"First.", "Second!", "Third?", "end"}},
        {"今天开会。明天上线！好", {"今天开会。", "明天上线！", "好"}},
        {"是吗？对", {"是吗？", "对"}},
        {"no punctuation at all and no line feed", {"no punctuation at all and no line feed"}},
        {"line one\nline two\n\n  \n", {"line one", "line two"}},
        {"Ends here.", {"Ends here."}},
        {"a.b!c?d", {"a.b!c?d"}},
        {"", {}},
        {" . ", {"."}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_sentences(c.text), c.sentences) << c.text;
}

TEST(IsActionItem, KeywordsAndCase) {
    // The rule goes by wording, with case ignored. "will" counts when another word follows it, so
    // neither "willing" nor a closing "He will" makes an action.
    const struct {
        const char* sentence;
        bool action;
    } cases[] = {
        {"Alice will fix it", true},      {"Bob is willing to help", false}, {"He will", false},
        {"We WILL ship", true},           {"TODO: tests", true},             {"Next Step is review", true},
        {"本周五开会", true},             {"周末愉快", true},                {"今天天气好", false},
        {"Follow Up with legal", true},   {"We Need To talk", true},         {"assignment done", true},
        {"Nothing here.", false},         {"请大家注意", true},              {"SHOULD we?", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_action_item(c.sentence), c.action) << c.sentence;
}

TEST(ExtractLlmReplyText, FirstPresentMemberDecides) {
    // Among the flat members the first one present decides, even when it is null or blank: a null
    // "reply" hides "content", and a blank one hides "text". The nested "message" and "choices"
    // forms are still tried after that, which is why the second row yields "from message". Text is
    // trimmed, and a body that is no object has none.
    const struct {
        const char* body;
        std::optional<std::string> text;
    } cases[] = {
        {R"({"reply":"  hi  "})", "hi"},
        {R"({"reply":null,"content":"x","message":{"content":"from message"}})", "from message"},
        {R"({"reply":null,"content":"x"})", std::nullopt},
        {R"({"reply":"   ","text":"later"})", std::nullopt},
        {R"({"content":5,"choices":[{"message":{"content":"c"}}]})", "c"},
        {R"({"markdown":"# M"})", "# M"},
        {R"({"response":"r"})", "r"},
        {R"({"message":{"role":"assistant","content":"ollama"}})", "ollama"},
        {R"({"choices":[{"message":{"content":" openai "}}]})", "openai"},
        {R"({"choices":[]})", std::nullopt},
        {R"({"choices":["x"]})", std::nullopt},
        {R"({"message":"flat"})", std::nullopt},
        {R"(["reply"])", std::nullopt},
        {R"("reply")", std::nullopt},
    };
    // json::parse throws on malformed text, so each body in the table has to be valid JSON;
    // replies that are not JSON are covered by the engine tests.
    for (const auto& c : cases) EXPECT_EQ(extract_llm_reply_text(json::parse(c.body)), c.text) << c.body;
}

TEST(MinutesSystemPrompt, LanguageAndUserMessage) {
    EXPECT_EQ(minutes_language("zh-TW"), MinutesLanguage::zh_tw);
    EXPECT_EQ(minutes_language("zh-CN"), MinutesLanguage::zh_cn);
    // Only the two Chinese tags have their own language; an empty or unknown one falls back to
    // English, even "ja".
    for (const char* other : {"en-US", "fr-FR", "", "ja"}) EXPECT_EQ(minutes_language(other), MinutesLanguage::en) << other;
    const MinutesPrompt en = minutes_system_prompt("a.wav", "words", MinutesLanguage::en);
    // The user message is compared whole, since the file name and the transcript reach the model
    // through it.
    EXPECT_EQ(en.user, "Recording file: a.wav\n\nTranscript:\nwords");
    EXPECT_TRUE(en.system.starts_with("You are a concise technical")) << en.system;
    EXPECT_EQ(minutes_system_prompt("a.wav", "w", MinutesLanguage::zh_cn).user, "录音文件名: a.wav\n\n转写正文:\nw");
    EXPECT_EQ(minutes_system_prompt("a.wav", "w", MinutesLanguage::zh_tw).user, "錄音檔名: a.wav\n\n轉寫正文:\nw");
    // The prompt asks for headings in the language of the minutes, here in Traditional Chinese.
    EXPECT_NE(minutes_system_prompt("a", "w", MinutesLanguage::zh_tw).system.find("## 關鍵討論\n"), std::string::npos);
}

TEST(RenderOfflineMinutes, GoldenInEachLanguage) {
    const struct {
        MinutesLanguage language;
        const char* file;
    } cases[] = {{MinutesLanguage::en, "offline_en.md"},
                 {MinutesLanguage::zh_cn, "offline_zh-CN.md"},
                 {MinutesLanguage::zh_tw, "offline_zh-TW.md"}};
    // The transcript, label and time are shared, so the golden files differ only through the
    // language.
    for (const auto& c : cases)
        expect_golden(c.file, render_offline_minutes("REC_0001.wav", kTranscript, kOfflineRuleLabel, c.language, kNow));
}

// The section between "## <heading>\n\n" and the next "\n## ".
std::string section(const std::string& md, const std::string& heading) {
    // The blank line after the heading is part of the match, so the returned text starts at the
    // first line of the content.
    const std::string open = "## " + heading + "\n\n";
    const auto at = md.find(open);
    if (at == std::string::npos) return "<none>";
    const auto from = at + open.size();
    // The last section has no heading after it: find then gives npos, and substr stops at the end
    // of the text. Before a following heading, one line feed of the blank line stays in the
    // result.
    return md.substr(from, md.find("\n## ", from) - from);
}

TEST(RenderOfflineMinutes, SummaryKeyPointsAndActionRules) {
    // 99 letters, because the full stop is the hundredth character.
    const std::string hundred_a(99, 'a');
    const std::string hundred_b(99, 'b');
    const std::string hundred_c(99, 'c');
    // Three sentences of 100 characters: the second brings the total to 200.
    const std::string md = render_offline_minutes(
        "x.wav", hundred_a + ". " + hundred_b + ". " + hundred_c + ".", kOfflineRuleLabel, MinutesLanguage::en, kNow);
    // The summary stops once it has reached 200 characters, so the third sentence is left out.
    EXPECT_EQ(section(md, "Summary"), hundred_a + ". " + hundred_b + ".\n");
    // Only short sentences: the whole transcript is the one key point.
    const std::string short_md = render_offline_minutes("x.wav", "Ok. No. Hi.", kOfflineRuleLabel, MinutesLanguage::en, kNow);
    EXPECT_EQ(section(short_md, "Key Discussion"), "- Ok. No. Hi.\n");
    EXPECT_EQ(section(short_md, "Summary"), "Ok. No. Hi.\n");
    // No sentence here is an action, so the two standard tasks stand in for them.
    EXPECT_EQ(section(short_md, "Action Items"),
              "- [ ] Review and confirm key conclusions and milestones from this recording\n"
              "- [ ] Share this Markdown meeting summary with collaborators\n");
    // Three short sentences of 4 characters: stop after three.
    EXPECT_EQ(section(render_offline_minutes("x", "Aaa. Bbb. Ccc. Ddd.", kOfflineRuleLabel, MinutesLanguage::en, kNow),
                      "Summary"),
              "Aaa. Bbb. Ccc.\n");
    // Equal neighbouring actions once, at most six; at most eight key points.
    std::string many = "We must a. We must a. ";
    // With the two equal lines in front this makes eleven sentences, more than either limit lets
    // through.
    for (int i = 0; i < 9; ++i) many += "We must do " + std::to_string(i) + ". ";
    const std::string many_md = render_offline_minutes("x", many, kOfflineRuleLabel, MinutesLanguage::en, kNow);
    // Repeats are dropped before the limit of six is applied: one "We must a." and the numbers 0
    // to 4 remain. Cutting to six first would leave only five.
    EXPECT_EQ(section(many_md, "Action Items"),
              "- [ ] We must a.\n- [ ] We must do 0.\n- [ ] We must do 1.\n- [ ] We must do 2.\n"
              "- [ ] We must do 3.\n- [ ] We must do 4.\n");
    const std::string points = section(many_md, "Key Discussion");
    // Each point takes one line, so counting line feeds counts the points.
    EXPECT_EQ(std::count(points.begin(), points.end(), '\n'), 8) << points;
    // An empty transcript: the short-recording summary and no key point.
    const std::string empty_md = render_offline_minutes("x", "", kOfflineRuleLabel, MinutesLanguage::zh_cn, kNow);
    EXPECT_EQ(section(empty_md, "会议摘要"), "本次录音转写内容较短，请核对下方原始转写正文。\n");
    EXPECT_EQ(section(empty_md, "关键讨论"), "");
}

TEST(RenderMinutesMarkdown, ModelSummaryWithAllThreeSections) {
    // All three sections are present under their English headings, so the renderer has none of
    // them to add.
    const std::string full = "## Summary\nShipping.\n## Key Discussion\n- the bug\n## Action Items\n- [ ] fix it";
    expect_golden("model_sections_en.md",
                  render_minutes_markdown("REC_0001.wav", kTranscript, "  Minutes follow.\n" + full + "\n", "ollama:qwen2.5:7b",
                                          MinutesLanguage::en, kNow));
    // A leading "#" keeps its own title; a transcript already there is not repeated.
    const std::string titled = "# Mine\n## 会议摘要\n好\n## 关键讨论\n- 一\n## Action Items\n- [ ] 二\n## 原始转写正文\n原文";
    // Beyond the summary only a rule and the footer may appear: the sections are recognised
    // although Chinese and English headings are mixed, and the transcript "t" is not added because
    // the summary has its own.
    EXPECT_EQ(render_minutes_markdown("REC_0001.wav", "t", titled, kCloudChatLabel, MinutesLanguage::zh_cn, kNow),
              titled + "\n\n---\n*生成时间: 2026-03-07T09:05:00 · 处理引擎: `vantrel-cloud-chat`*\n");
    // The tests ignore the language: English headings in Traditional Chinese
    // minutes; a summary starting with a heading gets no title.
    const std::string md = render_minutes_markdown("a", "t", full, kCloudChatLabel, MinutesLanguage::zh_tw, kNow);
    EXPECT_TRUE(md.starts_with("## Summary\nShipping.")) << md;
    // The transcript heading and the footer follow the language of the minutes, although the model
    // wrote its headings in English.
    EXPECT_NE(md.find("\n\n## 原始轉寫正文\n\nt\n\n---\n*產生時間: "), std::string::npos) << md;
}

TEST(RenderMinutesMarkdown, ModelSummaryWithoutSections) {
    expect_golden("model_plain_en.md", render_minutes_markdown("REC_0001.wav", kTranscript, "They agreed on the plan.",
                                                               "ollama:qwen2.5:7b", MinutesLanguage::en, kNow));
    // No action sentence: the default follow-up; more than six sentences: six.
    const std::string md = render_minutes_markdown("a", "S1 x. S2 x. S3 x. S4 x. S5 x. S6 x. S7 x.", "plain",
                                                   "ollama:m", MinutesLanguage::zh_cn, kNow);
    // The limits here differ from the rule minutes: six key points instead of eight and five
    // actions instead of six, and sentences as short as "S1 x." are taken.
    EXPECT_EQ(section(md, "关键讨论"), "- S1 x.\n- S2 x.\n- S3 x.\n- S4 x.\n- S5 x.\n- S6 x.\n");
    // The "Action Items" heading stays English in Chinese minutes; only the standard task below it
    // is translated.
    EXPECT_EQ(section(md, "Action Items"), "- [ ] 跟进确认会议中讨论的重点任务与负责人\n");
    // At most five action sentences.
    const std::string acts = render_minutes_markdown("a", "Do 1 todo. Do 2 todo. Do 3 todo. Do 4 todo. Do 5 todo. Do 6 todo.",
                                                     "plain", "m", MinutesLanguage::en, kNow);
    EXPECT_EQ(section(acts, "Action Items"),
              "- [ ] Do 1 todo.\n- [ ] Do 2 todo.\n- [ ] Do 3 todo.\n- [ ] Do 4 todo.\n- [ ] Do 5 todo.\n");
    // A summary holding one section gets only the others added.
    const std::string partial = render_minutes_markdown("a", "t", "Our summary: fine. Full transcript below.", "m",
                                                        MinutesLanguage::en, kNow);
    // The summary has no headings at all. The plain words "summary" and "Full transcript" are
    // enough, in any case, to count those two sections as present, so only the key discussion and
    // the action items are added.
    EXPECT_EQ(partial.find("## Summary"), std::string::npos) << partial;
    EXPECT_EQ(partial.find("## Full Transcript"), std::string::npos) << partial;
    EXPECT_NE(partial.find("## Key Discussion\n\n- t\n\n## Action Items"), std::string::npos) << partial;
    // A blank summary: the rule minutes under the model's label.
    EXPECT_EQ(render_minutes_markdown("a", kTranscript, " \n ", "ollama:m", MinutesLanguage::en, kNow),
              render_offline_minutes("a", kTranscript, "ollama:m", MinutesLanguage::en, kNow));
}

// --- the engines against the fakes ---

struct EngineRig {
    sim::CloudSim cloud;
    sim::ChatSim chat;
    settings::DesktopSettings settings = settings::default_desktop_settings();
    MinutesSummaryOptions options;

    EngineRig() {
        // The balance starts at 50, and one chat costs one credit, hence the 49 expected below.
        cloud.add_account(sim::CloudAccount{"u1", "a@b.test", "pw", "A", 50, json::array()});
        // The session refers to the account by its mail address, so the account is added first.
        cloud.add_session("sess-1", "a@b.test");
        cloud.set_chat_reply("## Summary\nok\n## Key Discussion\n- a\n## Action Items\n- [ ] b");
        chat.add_model("qwen2.5:7b");
        chat.set_reply("From Ollama.");
        settings.language = "en-US";
        // The blanks around the token must be trimmed, as the header is expected to read "Bearer
        // sess-1".
        settings.cloud_api_token = " sess-1 ";
        settings.cloud_base_url = cloud.base_url();
        // The extra slashes must be dropped from the base address, or the requests would not
        // arrive at "/api/chat".
        settings.ollama_base_url = chat.base_url() + "//";
        // With no model set the default is used, which has to be the "qwen2.5:7b" added to the
        // fake above.
        settings.ollama_model = "";
        options.now_text = [] { return std::string(kNow); };
    }
    // The settings and options are read at each call, so a test can change them between two runs
    // on the same servers.
    MinutesSummary run(bool use_cloud = true) { return summarize_minutes("a.wav", "Hello there.", use_cloud, settings, options); }
};

// gtest builds a new fixture for each test, so faults, sessions and recorded requests do not carry
// over from one to the next.
struct Engines : ::testing::Test, EngineRig {};

TEST_F(Engines, CloudChatRequestIsByteExact) {
    const MinutesSummary s = run();
    EXPECT_EQ(s.engine_label, "vantrel-cloud-chat");
    EXPECT_EQ(s.credits_remaining, 49);
    const auto sent = cloud.requests("POST", "/api/v1/cloud/chat");
    ASSERT_EQ(sent.size(), 1u);
    const MinutesPrompt p = minutes_system_prompt("a.wav", "Hello there.", MinutesLanguage::en);
    // The members stand in alphabetical order because nlohmann::json sorts object keys. The system
    // text goes through dump() to get the same escapes as in the request body.
    EXPECT_EQ(sent[0].body, R"({"max_tokens":1800,"messages":[{"content":)" + json(p.system).dump() +
                                R"(,"role":"system"},{"content":"Recording file: a.wav\n\nTranscript:\nHello there.","role":"user"}],"stream":false,"temperature":0.3})");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sess-1");
    // Once the cloud has answered, Ollama must not be asked at all.
    EXPECT_EQ(chat.count("POST", "/api/chat"), 0u);
}

TEST_F(Engines, NoCloudWithoutTheFlagOrAToken) {
    // The token is still set here, so the flag alone keeps the cloud out.
    EXPECT_EQ(run(false).engine_label, "ollama:qwen2.5:7b");
    // A token of blanks counts as none, even with the flag on.
    settings.cloud_api_token = "  ";
    const MinutesSummary s = run(true);
    EXPECT_EQ(s.engine_label, "ollama:qwen2.5:7b");
    EXPECT_EQ(s.credits_remaining, std::nullopt);
    // The count covers both runs above.
    EXPECT_EQ(cloud.count("POST", "/api/v1/cloud/chat"), 0u);
    const auto sent = chat.requests("POST", "/api/chat");
    ASSERT_EQ(sent.size(), 2u);
    // The local server gets no token, so the header has to be missing, not merely empty.
    EXPECT_EQ(sent[1].header("Authorization"), std::nullopt);
    const json body = sent[1].parsed_body();
    EXPECT_EQ(body["model"], "qwen2.5:7b");
    EXPECT_EQ(body["stream"], false);
    // The model, the stream flag and the messages are all that is sent; the token limit and the
    // temperature go only to the cloud.
    EXPECT_EQ(body.size(), 3u);
    EXPECT_TRUE(sent[1].body.starts_with(R"({"messages":[{"content":"You are a concise)")) << sent[1].body;
}

TEST_F(Engines, CloudFailuresFallToOllama) {
    // Each row spoils one thing in a working rig. A reply that carries text is still refused when
    // "ok" is false or the status is 500, and in every row the same outcome is expected: Ollama
    // answers instead.
    const struct {
        const char* what;
        std::function<void(EngineRig&)> arrange;
    } cases[] = {
        {"ok false with a reply", [](EngineRig& e) { e.cloud.set_chat_reply_body(json{{"ok", false}, {"reply", "text"}}); }},
        {"no text", [](EngineRig& e) { e.cloud.set_chat_reply_body(json{{"ok", true}, {"reply", nullptr}, {"content", "x"}}); }},
        {"401", [](EngineRig& e) { e.cloud.expire_session("sess-1"); }},
        {"402", [](EngineRig& e) { e.cloud.add_account(sim::CloudAccount{"u1", "a@b.test", "pw", "A", 0, json::array()}); }},
        {"not JSON", [](EngineRig& e) { e.cloud.set_fault("POST", "/api/v1/cloud/chat", sim::CloudFault{.status = 200, .body = "<html>"}); }},
        {"500", [](EngineRig& e) { e.cloud.set_fault("POST", "/api/v1/cloud/chat", sim::CloudFault{.status = 500, .body = R"({"reply":"x"})"}); }},
        {"dropped", [](EngineRig& e) { e.cloud.set_fault("POST", "/api/v1/cloud/chat", sim::CloudFault{.close_before_reply = true}); }},
        {"time-out", [](EngineRig& e) {
             // The limit is 300 ms against a delay of 3,000 ms, so the request runs out of time
             // well before the reply, without a long wait in the test.
             e.options.limits.cloud_total_ms = 300;
             e.cloud.set_fault("POST", "/api/v1/cloud/chat", sim::CloudFault{.delay_ms = 3'000});
         }},
        {"over 4 MiB", [](EngineRig& e) {
             // The text alone fills the limit, so the JSON around it pushes the body over.
             e.cloud.set_chat_reply_body(json{{"ok", true}, {"reply", std::string(kMinutesReplyMaxBytes, 'x')}});
         }},
    };
    for (const auto& c : cases) {
        // A new rig for each row keeps one row's fault, expired session or short limit out of the
        // next.
        EngineRig e;
        c.arrange(e);
        const MinutesSummary s = e.run();
        EXPECT_EQ(s.engine_label, "ollama:qwen2.5:7b") << c.what;
        // A failed cloud call must leave no balance behind, even if the server named one.
        EXPECT_EQ(s.credits_remaining, std::nullopt) << c.what;
        EXPECT_NE(s.markdown.find("From Ollama."), std::string::npos) << c.what;
    }
}

TEST_F(Engines, OllamaReplyFormsAndFailures) {
    // Without a token the cloud is out of play, so each run below starts at Ollama.
    settings.cloud_api_token = "";
    // The model name is trimmed before it is sent and before it goes into the label.
    settings.ollama_model = " llama3 ";
    chat.add_model("llama3");
    EXPECT_EQ(run().engine_label, "ollama:llama3");
    // The OpenAI form of the reply is accepted from the Ollama address too, since both engines'
    // replies are read by the same rules.
    chat.set_status("POST", "/api/chat", 200, R"({"choices":[{"message":{"role":"assistant","content":"compat"}}]})");
    MinutesSummary compat = run();
    EXPECT_EQ(compat.engine_label, "ollama:llama3");
    EXPECT_NE(compat.markdown.find("\ncompat\n"), std::string::npos) << compat.markdown;
    // Blank text, a body that is not JSON and a body without text all lead to the rule minutes,
    // the last engine in the order.
    for (const char* body : {R"({"message":{"content":"  "}})", "not json", R"({"done":true})"}) {
        chat.set_status("POST", "/api/chat", 200, body);
        EXPECT_EQ(run().engine_label, "offline-rule-summary") << body;
    }
    // The body holds usable text, so only the status can be the reason to refuse it.
    chat.set_status("POST", "/api/chat", 404, R"({"message":{"content":"x"}})");
    EXPECT_EQ(run().engine_label, "offline-rule-summary");
    // Nothing answers at this address, which covers a failed connection rather than a bad reply.
    settings.ollama_base_url = sim::HttpPeer::unreachable_base_url();
    const MinutesSummary refused = run();
    EXPECT_EQ(refused.engine_label, "offline-rule-summary");
    EXPECT_EQ(refused.markdown, render_offline_minutes("a.wav", "Hello there.", kOfflineRuleLabel, MinutesLanguage::en, kNow));
}

TEST_F(Engines, CreditBalanceFromBodyOrHeader) {
    // A number in the body wins over the header; a string or null there does not count. Halves
    // round away from zero, so 12.5 gives 13 and -2.5 gives -3. The header may have a sign and
    // ASCII blanks around it, but an inner space or a no-break space makes it unreadable, and the
    // balance is then absent.
    const struct {
        std::optional<json> body_credits;
        std::optional<std::string> header;
        std::optional<std::int64_t> balance;
    } cases[] = {
        {std::nullopt, "+42", 42},
        {std::nullopt, " -7\t", -7},
        {std::nullopt, "4 2", std::nullopt},
        {std::nullopt, "42\xc2\xa0", std::nullopt},
        {std::nullopt, "forty", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {json(12.5), "+42", 13},
        {json(-2.5), std::nullopt, -3},
        {json(7), "9", 7},
        {json("12"), "9", 9},
        {json(nullptr), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        json body{{"ok", true}, {"reply", "Short."}};
        // An absent optional leaves the member out, while json(nullptr) sends it as null; both
        // forms have their own row.
        if (c.body_credits) body["credits_remaining"] = *c.body_credits;
        cloud.set_chat_reply_body(body);
        // The header is set anew in every round, also to nothing, so that the previous row's value
        // is not read again.
        cloud.set_chat_credits_header(c.header);
        const MinutesSummary s = run();
        EXPECT_EQ(s.engine_label, "vantrel-cloud-chat");
        EXPECT_EQ(s.credits_remaining, c.balance) << body.dump() << " " << c.header.value_or("-");
    }
}

}  // namespace
}  // namespace vantrel::recorder_notes
