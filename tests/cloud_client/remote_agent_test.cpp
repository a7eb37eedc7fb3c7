// Remote agent modes and run replies.
#include "cloud_client/remote_agent.hpp"

#include <gtest/gtest.h>

#include "sim/cloud_sim.hpp"
#include "util/base64.hpp"

namespace vantrel::cloud_client {
namespace {

using util::Json;

// This is just enough of a WAV header to be recognised by its leading marks, 40 bytes in all and
// without any sound data.
std::string wav_bytes() {
    std::string w = "RIFF";
    // The explicit length is needed: without it the string would end at the first zero byte and
    // hold one byte instead of four.
    w += std::string("\x24\x00\x00\x00", 4);
    w += "WAVEfmt ";
    w += std::string(24, '\0');
    return w;
}

// The target device and the output mode are fixed here, so a row varies only the mode and the
// reply. The header argument is the balance taken from the response header.
RemoteAgentReply parse(const char* mode, const Json& root, std::optional<std::int64_t> header = std::nullopt) {
    return parse_remote_agent_reply(mode, "desktop-companion", "both", root, header);
}

TEST(RemoteAgentReplyParse, Table) {
    // The segments lie under "data", so the rows that use this reply also check that the wrapper
    // is looked through.
    const Json two = {{"data", {{"segments", Json::array({{{"text", "Hi"}}, {{"text", "Yo"}}})}}}};
    struct Case {
        const char* name;
        const char* mode;
        Json root;
        std::function<void(const RemoteAgentReply&)> check;
    };
    // Some rows fix an order of precedence. A speaker named Dr.Quack, in any case, goes to the
    // right even at index 0, where position alone would give left. An empty "segments" still hides
    // a filled "turns". A numeric pan is kept as text.
    const std::vector<Case> cases = {
        {"dual-host defaults", "dual_host_podcast", two,
         [](const RemoteAgentReply& r) {
             ASSERT_EQ(r.result.segments.size(), 2u);
             // In this mode speaker and channel follow the position: the first segment is Nova on
             // the left, the second Dr.Quack on the right.
             EXPECT_EQ(r.result.segments[0].speaker, "Nova");
             EXPECT_EQ(r.result.segments[1].speaker, "Dr.Quack");
             EXPECT_EQ(r.result.segments[0].channel, "left");
             EXPECT_EQ(r.result.segments[1].channel, "right");
             // With no report in the reply, one is put together from the segments, one line each.
             EXPECT_EQ(r.result.report_text, "Nova: Hi\nDr.Quack: Yo");
             // The summary is the report with its line break collapsed to a space. A long report
             // is cut after 160 characters and gets three dots, as a later row shows.
             EXPECT_EQ(r.result.summary, "Nova: Hi Dr.Quack: Yo");
         }},
        {"other mode defaults", "remote_intercom", two,
         [](const RemoteAgentReply& r) {
             EXPECT_EQ(r.result.segments[0].speaker, "Agent");
             EXPECT_EQ(r.result.segments[1].channel, "mono");
         }},
        {"quack at index 0 goes right", "dual_host_podcast",
         {{"segments", Json::array({{{"speaker", "DR.QUACK"}}})}},
         [](const RemoteAgentReply& r) { EXPECT_EQ(r.result.segments[0].channel, "right"); }},
        {"empty segments shadow turns", "x",
         {{"segments", Json::array()}, {"turns", Json::array({{{"text", "a"}}})}},
         [](const RemoteAgentReply& r) { EXPECT_TRUE(r.result.segments.empty()); }},
        {"numeric pan", "x", {{"segments", Json::array({{{"pan", -1}}})}},
         [](const RemoteAgentReply& r) { EXPECT_EQ(r.result.segments[0].channel, "-1"); }},
        {"missing padding refused", "x",
         {{"segments", Json::array({{{"audio_base64", "UklGRg"}, {"format", "wav"}}})}},
         [](const RemoteAgentReply& r) {
             // Six characters are not a multiple of four, so the payload is refused as base64 and
             // gives no clip. The stated format is still reported.
             EXPECT_FALSE(r.result.segments[0].has_audio);
             EXPECT_EQ(r.result.segments[0].audio_format, "wav");
             EXPECT_TRUE(r.clips.empty());
             EXPECT_FALSE(r.result.has_audio);
         }},
        {"top-level audio only", "x",
         {{"audio_base64", util::base64_encode(std::string("ID3abc"))},
          {"segments", Json::array({{{"text", "a"}}})}},
         [](const RemoteAgentReply& r) {
             // Audio at the top level becomes a clip of its own: the reply as a whole has audio
             // while its segment has none. The type comes from the leading "ID3", as no format is
             // given.
             ASSERT_EQ(r.clips.size(), 1u);
             EXPECT_EQ(r.clips[0].type, "mp3");
             EXPECT_FALSE(r.result.segments[0].has_audio);
             EXPECT_TRUE(r.result.has_audio);
         }},
        {"follow-up alone is no evaluation", "x", {{"evaluation", {{"follow_up_question", "Why?"}}}},
         [](const RemoteAgentReply& r) { EXPECT_FALSE(r.result.evaluation.has_value()); }},
        {"scores from text", "x", {{"evaluation", {{"fluency", " 7.5 "}, {"score", 8}}}},
         [](const RemoteAgentReply& r) {
             ASSERT_TRUE(r.result.evaluation.has_value());
             // Scores may arrive as text with spaces and under shorter names. A score that was not
             // sent stays empty, so it cannot be taken for a zero.
             EXPECT_EQ(r.result.evaluation->fluency_score, 7.5);
             EXPECT_EQ(r.result.evaluation->overall_score, 8.0);
             EXPECT_FALSE(r.result.evaluation->depth_score.has_value());
         }},
        {"long report is cut for the summary", "x", {{"report_text", std::string(400, 'r')}},
         [](const RemoteAgentReply& r) { EXPECT_EQ(r.result.summary, std::string(160, 'r') + "..."); }},
        {"defaults of another shape", "m1", Json::array({1, 2}),
         [](const RemoteAgentReply& r) {
             // An array has no members to read, so what is left comes from the arguments and the
             // defaults; ok and delivered are true unless the reply says otherwise.
             EXPECT_EQ(r.result.mode, "m1");
             EXPECT_TRUE(r.result.ok);
             EXPECT_TRUE(r.result.delivered);
             EXPECT_EQ(r.result.target_device_id, "desktop-companion");
             EXPECT_FALSE(r.result.credits_remaining.has_value());
         }},
        {"tools", "x",
         {{"tools_invoked", Json::array({" search ", "", {{"tool", "fetch"}, {"result", "ok!"}}, {{"status", "x"}}})}},
         [](const RemoteAgentReply& r) {
             // Two of the four entries survive: the empty string and the object with only a status
             // have no name and are dropped. The result text becomes the detail.
             ASSERT_EQ(r.result.tools_invoked.size(), 2u);
             EXPECT_EQ(r.result.tools_invoked[0].name, "search");
             EXPECT_EQ(r.result.tools_invoked[1].detail, "ok!");
         }},
    };
    for (const auto& c : cases) {
        // The trace names the row in any failure. An ASSERT inside a check leaves only that
        // lambda, so the remaining rows still run.
        SCOPED_TRACE(c.name);
        c.check(parse(c.mode, c.root));
    }
}

TEST(RemoteAgentReplyParse, HeaderCreditsGiveWayToTheBody) {
    // The body's 40 wins over the header's 42; the header counts only when the body has no
    // balance.
    EXPECT_EQ(parse("x", {{"data", {{"balance", 40}}}}, 42).result.credits_remaining, 40);
    EXPECT_EQ(parse("x", Json::object(), 42).result.credits_remaining, 42);
}

TEST(DecodeAudioPayload, MagicBeforeHint) {
    const std::string wav = wav_bytes();
    std::string b64 = util::base64_encode(wav);
    // A line break and a space in the middle of the text must not spoil the decoding.
    b64.insert(8, "\n ");
    auto clip = decode_audio_payload("data:audio/mpeg;base64," + b64, "mp3");
    ASSERT_TRUE(clip.has_value());
    // Both the data URL and the hint say mp3, but the RIFF and WAVE marks in the bytes decide.
    EXPECT_EQ(clip->type, "wav");
    EXPECT_EQ(clip->bytes.size(), wav.size());
    const std::string mp3 = util::base64_encode(std::string("\xff\xfb\x90\x00", 4));
    // A bare MPEG frame start is weaker evidence than a named mark, so here the aac hint wins;
    // with no hint the same bytes are taken as mp3. The OggS and fLaC marks below beat their
    // hints.
    EXPECT_EQ(decode_audio_payload(mp3, "audio/aac")->type, "m4a");
    EXPECT_EQ(decode_audio_payload(mp3, "")->type, "mp3");
    EXPECT_EQ(decode_audio_payload(util::base64_encode(std::string("OggS..")), "mp3")->type, "ogg");
    EXPECT_EQ(decode_audio_payload(util::base64_encode(std::string("fLaC")), "wav")->type, "flac");
    EXPECT_FALSE(decode_audio_payload("  ", "wav").has_value());
    // A prefix with nothing after it gives no clip, not an empty one.
    EXPECT_FALSE(decode_audio_payload("base64,", "wav").has_value());
}

// Cloud modes come first in their own order, and built-in ones that the cloud did not name follow.
// A cloud row with a known id is laid over its built-in entry, so the total stays four.
TEST(RemoteAgentModes, MergesTheCloudListWithTheBuiltInFour) {
    auto r = merge_remote_agent_modes({{"modes", Json::array({{{"id", "dual_host_podcast"}, {"credits_cost", 3}}})}});
    ASSERT_EQ(r.modes.size(), 4u);
    const auto builtin = builtin_remote_agent_modes(false, std::nullopt).modes;
    // The entry at index 1 is dual_host_podcast. Only its cost was sent, so every other field must
    // equal the built-in value.
    RemoteAgentMode want = builtin[1];
    want.credits_cost = 3;
    EXPECT_EQ(r.modes[0], want);
    EXPECT_EQ(r.modes[1].id, "cloud_sandbox_agent");
    EXPECT_EQ(r.modes[2].id, "realtime_interview_tutor");
    EXPECT_EQ(r.modes[3].id, "remote_intercom");
    EXPECT_TRUE(r.from_cloud);
    EXPECT_FALSE(r.agora_configured);
    EXPECT_EQ(r.agora_provider, "edge-do-fallback");

    r = merge_remote_agent_modes(Json::array({{{"key", " novel "}, {"available", "yes"}}}));
    ASSERT_EQ(r.modes.size(), 5u);
    // An id outside the built-in four is added as a fifth mode, with its trimmed id as the name
    // and a default cost of 5.
    EXPECT_EQ(r.modes[0], (RemoteAgentMode{"novel", "novel", "", "", 5, {}, true, false, true}));
    r = merge_remote_agent_modes({{"data", {{"modes", Json::array({{{"mode", "m"}, {"enabled", false}}})}}},
                                  {"agora", {{"enabled", true}}}});
    // A disabled mode stays in the list and is marked unavailable, unlike a disabled provider in
    // the catalogue, which is dropped.
    EXPECT_FALSE(r.modes[0].available);
    EXPECT_TRUE(r.agora_configured);
    EXPECT_EQ(r.agora_provider, "agora-parlo");
    r = merge_remote_agent_modes({{"items", Json::array({{{"id", "remote_intercom"}, {"examples", {" ", 3}}}})}});
    // Neither a blank string nor a number is a usable example, so the built-in examples are kept.
    EXPECT_EQ(r.modes[0].examples, builtin[3].examples);
    EXPECT_EQ(r.modes.size(), 4u);
}

TEST(RemoteAgentModes, FetchFailuresKeepTheBuiltInList) {
    sim::CloudSim cloud;
    cloud.set_handler("GET", "/api/v1/remote-agent/modes", [](const sim::CloudRequestRecord&) {
        return sim::CloudReply{500, "application/json", R"({"message":"down"})", {}};
    });
    auto r = fetch_remote_agent_modes(cloud.base_url(), "  ");
    EXPECT_FALSE(r.from_cloud);
    EXPECT_EQ(r.error, "HTTP 500: down");
    EXPECT_EQ(r.modes.size(), 4u);
    // A blank token does not stop the request; it is sent without the header.
    EXPECT_FALSE(cloud.requests("GET", "/api/v1/remote-agent/modes").at(0).header("Authorization").has_value());
    r = fetch_remote_agent_modes(sim::CloudSim::unreachable_base_url(), "tok");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->starts_with("Remote agent modes unavailable: "));
}

// The texts are in Chinese, but they serve only the messages: the target language still comes out
// as en-US. The output mode is trimmed and sent with its case unchanged, and parsing it ignores
// case.
TEST(RemoteAgentRun, ArgumentsAndBody) {
    const auto texts = remote_agent_texts("zh-TW");
    RemoteAgentRunArgs a{" m ", " p ", std::nullopt, " ", "AUTO", " ", " Clock_Speaker "};
    auto r = normalize_remote_agent_run(a, "tok", texts);
    ASSERT_TRUE(r);
    EXPECT_EQ(build_remote_agent_run_body(*r).dump(),
              R"({"audio_output_mode":"Clock_Speaker","mode":"m","prompt":"p","target_device_id":"desktop-companion","target_lang":"en-US"})");
    EXPECT_EQ(parse_agent_audio_output(r->audio_output_mode), AgentAudioOutput::clock_speaker);
    EXPECT_EQ(normalize_remote_agent_run(a, " ", texts).error().text(), texts.not_signed_in);
    a.prompt = " ";
    EXPECT_EQ(normalize_remote_agent_run(a, "tok", texts).error().text(), "請先輸入任務指令或傳話內容");
    // The prompt is still blank here, so this also shows that the mode is checked before the
    // prompt.
    a.mode = "";
    EXPECT_EQ(normalize_remote_agent_run(a, "tok", texts).error().text(), "Missing remote agent mode");
}

}  // namespace
}  // namespace vantrel::cloud_client
