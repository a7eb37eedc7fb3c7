// The agent digest turn against the fake cloud (chat and voice), the clock
// simulator's LAN face and the fake player: the prompt, every way of reading
// the brain's answer, the offline lines, the feed item and its event, and
// when and where the confirmation is spoken.
#include "assistant/agent_digest.hpp"

#include <gtest/gtest.h>

#include <future>


#include "assistant/assistant_feed.hpp"
#include "platform/events.hpp"
#include "runtime/runtime_io.hpp"
#include "settings/settings_store.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/speech_sim.hpp"
#include "support/delivery_rig.hpp"
#include "support/event_log.hpp"
#include "support/fake_player.hpp"
#include "support/synthesis_fixture.hpp"
#include "support/run_on_io.hpp"

namespace vantrel::assistant {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The base request of most tests here: a command waiting for approval, with session, tool, summary
// and detail left at their defaults. Tests copy it and change single fields, so a new value here
// shifts many expected lines.
AgentDigestRequest npm_publish() {
    AgentDigestRequest r;
    r.agent = "claude";
    r.repo = "web";
    r.event = "PermissionRequest";
    r.command = "npm publish";
    r.needs_confirmation = true;
    return r;
}

TEST(OfflineDigest, GoldenLinesInThreeLanguages) {
    AgentDigestRequest confirm = npm_publish();
    // Positional initialisation: agent, repo, session, event, tool, command, summary, detail, then
    // the flags, of which the first is needs_confirmation. A field inserted in the middle of the
    // struct would silently shift these values.
    AgentDigestRequest done{"codex", "api", "s", "Stop", "", "", "Tests pass", "", false, true, false};
    // The summary is empty and only the detail is filled, so the expected progress lines show that
    // the detail stands in for a missing summary.
    AgentDigestRequest progress{"gemini", "app", "s", "PostToolUse", "Edit", "", "", "Changed two files", false, false,
                                false};
    struct Case {
        std::string language;
        const AgentDigestRequest* request;
        std::string digest;
        std::optional<std::string> confirm;
    };
    // The rows also fix the language fallback: "fr" gets the English wording, "zh" the simplified
    // and "zh-HK" the traditional one. The three kinds of request use different sentences, so each
    // language has a confirm, a done and a progress row.
    const Case cases[] = {
        {"en", &confirm, "Vantrel checking in: claude paused at an important step in web (npm publish).",
         "Needs your OK to run \"npm publish\" \u2014 tap Approve or tell me how to adjust."},
        {"en", &done, "Duck update: codex just wrapped up in api \u2014 Tests pass.", std::nullopt},
        {"fr", &progress, "Duck quick digest: gemini shared new progress in app \u2014 Changed two files.", std::nullopt},
        {"zh-CN", &confirm, "Vantrel 帮你盯着看：claude 在 web 推进到了关键步骤（npm publish）。",
         "需要你确认是否放行「npm publish」，可以直接点批准或口头告诉我怎么改。"},
        {"zh", &done, "Duck 来汇报啦：codex 刚完成这一步在 api 的工作——Tests pass。", std::nullopt},
        {"zh-CN", &progress, "Duck 先帮你划重点：gemini 在 app 有新输出——Changed two files。", std::nullopt},
        {"zh-TW", &confirm, "Vantrel 幫你盯着看：claude 在 web 跑到了關鍵步驟（npm publish）。",
         "需要你確認是否放行「npm publish」，你可以直接說「批准」或告訴我怎麼改。"},
        {"zh-HK", &done, "Duck 向你彙報：codex 剛完成這輪在 api 的工作——Tests pass。", std::nullopt},
        {"zh-TW", &progress, "Duck 先幫你划重點：gemini 在 app 有新進展——Changed two files。", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language + " " + c.request->agent);
        // The confirm rows pass a blank persona name, which falls back to "Vantrel". The others
        // pass " Duck " and expect it trimmed.
        const AgentDigest d = offline_digest_text(c.language, c.request == &confirm ? "  " : " Duck ", *c.request);
        EXPECT_EQ(d.digest, c.digest);
        EXPECT_EQ(d.confirm_prompt, c.confirm);
        EXPECT_EQ(d.source, "offline-template");
        EXPECT_FALSE(d.credits);
    }
}

// Walks down the choice of what the confirmation line quotes: the command first, then the tool,
// then the step text. One request is changed in place, so each check depends on the edits before
// it.
TEST(OfflineDigest, StepAndTargetChoices) {
    AgentDigestRequest r;
    r.needs_confirmation = true;
    r.event = "PreToolUse";
    r.tool = "Bash";
    // No command: the tool is the target.
    EXPECT_EQ(offline_digest_text("en", "N", r).confirm_prompt,
              "Needs your OK to run \"Bash\" \u2014 tap Approve or tell me how to adjust.");
    // No tool either: the step cut to 48.
    r.tool.clear();
    // The ellipsis counts towards the limits. Of 100 letters the digest keeps 95 plus the
    // ellipsis, 96 in all, while the confirmation line keeps 47 plus the ellipsis, 48 in all.
    r.summary = std::string(100, 's');
    const AgentDigest d = offline_digest_text("en", "N", r);
    EXPECT_NE(d.digest.find("(" + std::string(95, 's') + "\u2026)"), std::string::npos);
    EXPECT_EQ(d.confirm_prompt, "Needs your OK to run \"" + std::string(47, 's') +
                                    "\u2026\" \u2014 tap Approve or tell me how to adjust.");
    // A long command cut to 72.
    r.command = std::string(80, 'c');
    // With a command set, the long summary no longer supplies the target: 80 letters become 71
    // plus the ellipsis. Dereferencing confirm_prompt relies on needs_confirmation still being
    // true.
    EXPECT_NE(offline_digest_text("en", "N", r).confirm_prompt->find(std::string(71, 'c') + "\u2026\""),
              std::string::npos);
    // Placeholders inside the values stay as they are.
    r.summary = "{} literally";
    // A value holding "{}" must not be taken for a slot of the template, or a later value would
    // land inside the summary.
    EXPECT_NE(offline_digest_text("en", "N", r).digest.find("({} literally)"), std::string::npos);
}

// Everything one digest turn touches: the fake cloud for brain and voice, the simulated clock, the
// local player, the event log and the app state. The order of members matters, since the
// constructor builds the state from the addresses and context of the cloud and clock declared
// before it.
struct DigestRig {
    testing::SynthesisHome home;
    sim::CloudSim cloud;
    transport::testing::ClockRig clock{false};
    testing::FakePlayer player;
    testing::EventLog events;
    runtime::Runtime runtime;
    std::shared_ptr<state::AppState> state;

    // The account starts at 50 credits and a chat reply takes it to 49, while the voice reply
    // reports 7 in its header. The two numbers are far apart so that a test can tell which reply
    // set the balance last. The volume of 150 is above full on purpose, for the check of the local
    // player's volume argument.
    DigestRig() {
        cloud.add_account({"u1", "a@b.test", "pw", "A", 50, json::array()});
        cloud.add_session("tok-1", "a@b.test");
        sim::CloudTtsBehaviour tts;
        tts.token = "tok-1";
        tts.audio = sim::sim_wav_pcm16(16000, 1, sim::sim_tone(16000, 1, 0.3));
        tts.content_type = "audio/wav";
        tts.credits_header = "7";
        sim::serve_cloud_tts(cloud, tts);
        settings::DeviceConfigV1 config = settings::default_device_config();
        config.audio.sound_mode = settings::SoundMode::human;
        config.audio.voice_engine = settings::detail::voice_engine_member_of("vantrel_cloud");
        config.audio.tts_voice_id = "voice-1";
        config.audio.volume_pct = 150;
        state = std::make_shared<state::AppState>(settings(), characters(), config, clock.ctx(),
                                                  transport::device_state_default(), state::VoiceHistory{});
    }
    // The runtime is shut down in the destructor's body, before any member is destroyed, so its
    // work has ended while the state, the player and the simulators still exist.
    ~DigestRig() { runtime.shutdown(); }

    // Builds a fresh value on each call, once for the app state and once for every turn. A test
    // that edits a turn's settings therefore leaves the stored ones alone. Brain and voice share
    // one cloud address and token.
    settings::DesktopSettings settings() {
        settings::DesktopSettings s;
        s.language = "en";
        s.ai_service = settings::AiService::vantrel;
        s.cloud_base_url = cloud.base_url();
        s.cloud_api_token = "tok-1";
        s.transport_mode = "http";
        s.clock_url = clock.base();
        return s;
    }
    // A single profile serves as the active avatar and as the role for claude, so the expected
    // persona is Duck by either route.
    static settings::CharacterStore characters() {
        settings::CharacterStore store;
        store.active_avatar_id = "duck";
        store.role_claude = "duck";
        settings::CharacterProfile duck;
        duck.id = "duck";
        duck.nickname = "Duck";
        duck.tts_voice = "en-US-GuyNeural";
        duck.tts_rate = 200;
        duck.system_prompt = "You are Duck.";
        store.profiles = {duck};
        return store;
    }
    // The one flag fills both of the turn's last fields, clock connected and clock audio-ready;
    // the mixed states are not covered by this helper. The turn is returned by value so that a
    // test can adjust it before handing it to run.
    AgentDigestTurn turn(AgentDigestRequest request, bool connected = false) {
        return AgentDigestTurn{events.sink(), state, settings(), characters(), std::move(request), "duck", connected,
                               connected};
    }
    // Drives the turn on the runtime's io side with a limit of 120 seconds. Tests that expect
    // local playback still wait for the player separately afterwards.
    void run(AgentDigestTurn t) {
        testing::run_on_io(runtime, assistant_agent_digest_turn(runtime, std::move(t)), 120s);
    }
    // Returns a copy of the newest item, taken inside the feed's accessor. It needs at least one
    // finished turn, because back() on an empty list is undefined.
    AssistantFeedItem last_item() {
        return state->assistant_feed->with([](state::AssistantFeedRecord& r) { return r.items.back(); });
    }
    // Counts the synthesis requests to the cloud, wherever the audio is played afterwards, so zero
    // means that no cloud speech was even asked for.
    std::size_t spoken() { return cloud.count("POST", "/api/v1/cloud/tts"); }
    // Reads the stored settings rather than the turn's own copy, so it shows what the turn wrote
    // back.
    std::int64_t balance() { return settings::settings_snapshot(state->settings).cloud_credits_balance; }
};

// Follows one answer from the request body to the feed item: the prompt sent, the JSON taken out
// of its code fence, and the fields stored. A second turn with the same reply shows what changes
// when the request itself asks for confirmation.
TEST(AgentDigestTurn, PromptAndFencedAnswer) {
    DigestRig rig;
    rig.cloud.set_chat_reply("```json\n{\"what_happened\":\" Tests pass \",\"needs_confirmation\":null}\n```");
    // Every field is filled so that each line of the message can be checked. The summary of 300
    // letters is sent as 239 plus the ellipsis, 240 in all.
    AgentDigestRequest r{"claude", "web", "s-1", "Stop", "Bash", "make test", std::string(300, 's'), "detail", false,
                         true, false};
    rig.run(rig.turn(r));
    const auto sent = rig.cloud.requests("POST", "/api/v1/cloud/chat");
    ASSERT_EQ(sent.size(), 1u);
    const json body = json::parse(sent[0].body);
    // The system prompt is the persona's own text, a style line, a blank line and then the answer
    // format with the language code. The parser depends on the two key names asked for here, so
    // prompt and parser have to change together.
    EXPECT_EQ(body["system_prompt"],
              "You are Duck.\nAct as a concise technical specialist. Lead with the technical decision or tradeoff.\n\n"
              "Respond in 1-2 short conversational sentences (en). Return JSON with keys \"what_happened\" and "
              "\"needs_confirmation\" (string or null).");
    EXPECT_EQ(body["message"], "Agent: claude\nRepo: web\nEvent: Stop\nTool: Bash\nCommand: make test\n"
                               "Needs confirmation: false\nSummary: " +
                                   std::string(239, 's') + "\u2026\nDetail:\ndetail");
    const AssistantFeedItem item = rig.last_item();
    EXPECT_EQ(item.what_happened, "Tests pass");
    EXPECT_EQ(item.text, "Tests pass");
    EXPECT_EQ(item.kind, "preliminary_digest");
    EXPECT_EQ(item.role, "digest");
    // With no confirmation to wait for, the item is born resolved; the second turn below gets an
    // unresolved one.
    EXPECT_TRUE(item.resolved);
    EXPECT_FALSE(item.needs_confirmation);
    EXPECT_EQ(item.source, "cloud");
    EXPECT_EQ(item.avatar_id, "duck");
    EXPECT_EQ(item.persona_name, "Duck");
    EXPECT_EQ(item.session_id, "s-1");
    EXPECT_TRUE(item.id.starts_with("digest_"));
    EXPECT_EQ(rig.events.count(platform::kEventAssistantDigest), 1u);
    // Speech and balance are checked before the second turn, because that one has a confirmation
    // to speak and would change both.
    EXPECT_EQ(rig.spoken(), 0u);
    EXPECT_EQ(rig.balance(), 49);

    // The same answer for a request that needs confirmation: the offline line.
    AgentDigestRequest ask = npm_publish();
    rig.run(rig.turn(ask));
    const AssistantFeedItem confirm = rig.last_item();
    const std::string line = "Needs your OK to run \"npm publish\" \u2014 tap Approve or tell me how to adjust.";
    EXPECT_EQ(confirm.what_happened, "Tests pass");
    EXPECT_EQ(confirm.needs_confirmation, line);
    EXPECT_EQ(confirm.kind, "confirm_prompt");
    EXPECT_FALSE(confirm.resolved);
    // The text of a confirmation item is the digest, one space and the confirmation line; without
    // a confirmation it is the digest alone.
    EXPECT_EQ(confirm.text, "Tests pass " + line);
}

// Pins which replies are read as JSON. Only an object whose what_happened is a non-blank string
// counts; anything else is shown as it came, as plain text.
TEST(AgentDigestTurn, AnswerForms) {
    DigestRig rig;
    struct Case {
        std::string reply;
        bool needs;
        std::string digest;
        std::optional<std::string> confirm;
    };
    const std::string plain(300, 'p');
    // The first row is cut to 239 letters plus the ellipsis. The second keeps the model's own
    // question, trimmed, although the request did not ask for confirmation. In the third a blank
    // what_happened rejects the whole object, so its "x" is dropped too. The last row has no
    // question from the model, and the offline line fills in because the request needs one.
    const Case cases[] = {
        {plain, false, std::string(239, 'p') + "\u2026", std::nullopt},
        {R"({"what_happened":"Ready","needs_confirmation":" Push to main? "})", false, "Ready", "Push to main?"},
        {R"({"what_happened":"  ","needs_confirmation":"x"})", false,
         R"({"what_happened":"  ","needs_confirmation":"x"})", std::nullopt},
        {R"({"what_happened":3})", false, R"({"what_happened":3})", std::nullopt},
        {R"(["what_happened"])", false, R"(["what_happened"])", std::nullopt},
        {"```json```", false, "```json```", std::nullopt},
        {"Plain words", true, "Plain words",
         "Needs your OK to run \"npm publish\" \u2014 tap Approve or tell me how to adjust."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        rig.cloud.set_chat_reply(c.reply);
        AgentDigestRequest r = npm_publish();
        r.needs_confirmation = c.needs;
        r.summary = "s";
        auto t = rig.turn(r);
        // Only the wording matters here, so speech is off and the rows with a confirmation send
        // nothing to the voice service.
        t.settings.auto_speak_confirm_summary = false;
        rig.run(t);
        // The rig is shared by all rows and the feed keeps growing, so the check takes the newest
        // item, which belongs to this row's turn.
        EXPECT_EQ(rig.last_item().what_happened, c.digest);
        EXPECT_EQ(rig.last_item().needs_confirmation, c.confirm);
    }
}

// Without a usable token the turn makes no chat request, yet it still adds a feed item with both
// offline lines.
TEST(AgentDigestTurn, NoBrainGivesTheOfflineLines) {
    DigestRig rig;
    auto t = rig.turn(npm_publish());
    // A token of spaces counts as none. Only the turn's copy is blanked while the stored settings
    // keep a working token, so the brain is chosen from the turn's settings.
    t.settings.cloud_api_token = " ";
    // The blank nickname makes the digest open with "Vantrel" instead of "Duck".
    t.characters.profiles[0].nickname = " ";
    t.settings.auto_speak_confirm_summary = false;
    rig.run(t);
    const AssistantFeedItem item = rig.last_item();
    EXPECT_EQ(item.what_happened, "Vantrel checking in: claude paused at an important step in web (npm publish).");
    EXPECT_EQ(item.needs_confirmation,
              "Needs your OK to run \"npm publish\" \u2014 tap Approve or tell me how to adjust.");
    EXPECT_EQ(item.source, "offline-template");
    EXPECT_EQ(rig.cloud.count("POST", "/api/v1/cloud/chat"), 0u);
}

// Each row changes one thing in a setup that otherwise speaks, the same one the balance test below
// uses. A row therefore fails only if its own condition stops being honoured.
TEST(AgentDigestTurn, WhenTheConfirmationIsNotSpoken) {
    struct Case {
        const char* why;
        // Takes both the turn and the device configuration, because the conditions are spread over
        // the request, the desktop settings and the stored audio settings.
        std::function<void(AgentDigestTurn&, settings::DeviceConfigV1&)> change;
    };
    const Case cases[] = {
        {"chime mode", [](AgentDigestTurn&, settings::DeviceConfigV1& c) { c.audio.on_confirm_mode = settings::EventSoundMode::chime; }},
        {"smart mode", [](AgentDigestTurn&, settings::DeviceConfigV1& c) { c.audio.on_confirm_mode = settings::EventSoundMode::smart; }},
        {"mechanical", [](AgentDigestTurn&, settings::DeviceConfigV1& c) { c.audio.sound_mode = settings::SoundMode::mechanical; }},
        {"silent request", [](AgentDigestTurn& t, settings::DeviceConfigV1&) { t.request.silent = true; }},
        {"muted", [](AgentDigestTurn&, settings::DeviceConfigV1& c) { c.audio.muted = true; }},
        {"setting off", [](AgentDigestTurn& t, settings::DeviceConfigV1&) { t.settings.auto_speak_confirm_summary = false; }},
        {"no confirmation", [](AgentDigestTurn& t, settings::DeviceConfigV1&) { t.request.needs_confirmation = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new rig for each row keeps the counters at zero and stops one row's configuration from
        // reaching the next.
        DigestRig rig;
        rig.cloud.set_chat_reply("Plain words");
        auto t = rig.turn(npm_publish(), true);
        // This has to come before run, which takes its own copy of the turn: the callback edits
        // that turn as well as the stored configuration.
        rig.state->device_config.change([&](settings::DeviceConfigV1& config) { c.change(t, config); },
                                        state::DeviceConfigStore::Stamp::keep);
        rig.run(t);
        // All the outlets are checked: no synthesis request, no local player and nothing sent to
        // the clock. The digest event must still arrive exactly once, since silence concerns the
        // voice and not the feed.
        EXPECT_EQ(rig.spoken(), 0u);
        EXPECT_FALSE(rig.player.ran());
        EXPECT_TRUE(rig.clock.received("tts").empty());
        EXPECT_EQ(rig.events.count(platform::kEventAssistantDigest), 1u);
    }
}

// Each balance the turn learns (the brain's reply, then the spoken
// confirmation's credit header) is stored and announced to the page.
TEST(AgentDigestTurn, EveryBalanceItLearnsIsAnnounced) {
    DigestRig rig;
    rig.cloud.set_chat_reply("Plain words");
    rig.run(rig.turn(npm_publish(), true));
    ASSERT_EQ(rig.spoken(), 1u);
    std::vector<std::int64_t> announced;
    // at() throws when the key is missing, so every settings event in this turn has to carry the
    // balance.
    for (const auto& s : rig.events.of(platform::kEventSettings)) announced.push_back(s.at("cloud_credits_balance"));
    // Comparing the whole list fixes the order and rules out repeats: 50 becomes 49 with the chat
    // reply, then the voice header replaces it with 7 rather than being subtracted.
    EXPECT_EQ(announced, (std::vector<std::int64_t>{49, 7}));
    EXPECT_EQ(rig.balance(), 7);
}

// Covers the choice of outlet: the clock when it is ready, otherwise the local player, which also
// takes over when delivery to the clock fails. The last block checks how the line is addressed.
TEST(AgentDigestTurn, SpokenOnTheClockOrHere) {
    {
        SCOPED_TRACE("clock connected and audio-ready");
        DigestRig rig;
        rig.cloud.set_chat_reply("Plain words");
        rig.run(rig.turn(npm_publish(), true));
        EXPECT_EQ(rig.spoken(), 1u);
        EXPECT_EQ(rig.clock.received("tts").size(), 1u);
        EXPECT_FALSE(rig.player.ran());
        EXPECT_EQ(rig.balance(), 7);  // the brain's 49, then the voice's 7
        const json tts = json::parse(rig.cloud.requests("POST", "/api/v1/cloud/tts").at(0).body);
        EXPECT_EQ(tts["text"], "Needs your OK to run \"npm publish\" \u2014 tap Approve or tell me how to adjust.");
    }
    // Both rows must end at the local player. With false the clock is never an option; with true
    // the turn believes the clock is ready and finds out only when sending fails.
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "delivery fails" : "no clock");
        DigestRig rig;
        rig.cloud.set_chat_reply("Plain words");
        auto t = rig.turn(npm_publish(), connected);
        // Nothing is expected to listen on this port, so a delivery attempt fails. Only the turn's
        // copy changes, and the simulated clock keeps running to show that it received nothing.
        t.settings.clock_url = "http://127.0.0.1:1";
        rig.run(t);
        // Asserted rather than expected, because at(0) below needs a recorded play.
        ASSERT_TRUE(rig.player.wait_for_plays(1));
        // The configured volume of 150 percent reaches the player as 1.0, so values above full are
        // capped. Only the start of the arguments is compared.
        EXPECT_TRUE(rig.player.played().at(0).starts_with("-v 1.0")) << rig.player.played().at(0);
        EXPECT_TRUE(rig.clock.received("tts").empty());
    }
    {
        SCOPED_TRACE("partner address in Chinese");
        DigestRig rig;
        rig.cloud.set_chat_reply("Plain words");
        auto t = rig.turn(npm_publish());
        t.settings.language = "zh-CN";
        t.characters.partner_address = "Sam";
        rig.run(t);
        const json tts = json::parse(rig.cloud.requests("POST", "/api/v1/cloud/tts").at(0).body);
        // In Chinese the partner's address goes in front of the spoken line, followed by the
        // full-width comma, giving "Sam，" and then the confirmation.
        EXPECT_TRUE(tts["text"].get<std::string>().starts_with("Sam\uFF0C")) << tts["text"];
        ASSERT_TRUE(rig.player.wait_for_plays(1));
    }
}

}  // namespace
}  // namespace vantrel::assistant
