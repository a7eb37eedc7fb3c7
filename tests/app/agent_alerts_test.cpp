// The watch tick's coding-agent reactions: the Parlo clock's task list one
// tick at a time against the simulator over USB, what counts as new
// (notifications, confirmations, stopped sessions), the agent digest's
// thresholds, gates and remembered keys, and how alerts reach the sound:
// inline, then through the device-event channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>


#include "app/watch/agent_alerts.hpp"
#include "app/watch/device_events.hpp"
#include "app/watch/device_watch.hpp"
#include "assistant/clock_tasks.hpp"
#include "platform/events.hpp"
#include "runtime/runtime_io.hpp"
#include "settings/settings_store.hpp"
#include "support/clock_command_rig.hpp"
#include "support/eventually.hpp"
#include "support/run_on_io.hpp"
#include "util/text.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using transport::AgentSession;
using transport::DeviceState;

// A simulated clock with the app state around it and the context of the watch tick. A test changes
// the simulator, the hook folder or the settings, runs one tick or one step of it, and then reads
// the effects back through the helpers below.
struct TickRig : testing::ClockCommandRig {
    DeviceWatchContext watch{app.state, app.view.event_sink(), &app.runtime, ShellHooks{}};

    // The route follows the same flag as the simulator's USB side, so a rig built without USB
    // talks to the clock over HTTP.
    explicit TickRig(bool with_usb = true) : ClockCommandRig(with_usb) { route(with_usb ? "usb" : "http"); }

    template <class A>
    auto run(A awaitable) {
        return testing::run_on_io(app.runtime, std::move(awaitable));
    }
    // Runs one whole watch tick and comes back when it has ended, so a test may check its effects
    // on the next line.
    void tick() { run(device_watch_tick(watch)); }
    void firmware(const std::string& variant, const std::string& version) {
        // with_model() passes on what the callback returns, which task_messages() uses to fetch
        // the log. Callbacks that just change the model return a 0 that nobody reads.
        with_model([&](sim::ClockModel& m) {
            m.fw_variant = variant;
            m.fw_version = version;
            return 0;
        });
    }
    // The log also holds messages the simulator refused: FailedTaskListSendIsTriedAgain counts two
    // entries before one has been accepted.
    std::vector<json> task_messages() {
        return with_model([](sim::ClockModel& m) { return m.tasks.log; });
    }
    // Drops one hook event as a JSON file into the folder the tick collects from. The stream is a
    // temporary, so the file is written out and closed by the end of the statement, before a
    // following tick can read it.
    void put_hook_event(const std::string& name, const json& event) {
        const auto folder = app.home.data_dir() / "pending-completions";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / name) << event.dump();
    }
    // Cards add up over the life of the rig, so the tests compare totals: a count that stays at 1
    // after another tick means that tick sent no card.
    std::vector<json> rich_cards() {
        std::vector<json> out;
        for (const auto& e : app.view.events())
            if (e.name == platform::kEventRichCardTrigger) out.push_back(json::parse(e.payload_json));
        return out;
    }
    // Returns a copy taken inside the feed's access callback. The oldest key is at the front and
    // the newest at the back.
    std::deque<std::string> digest_keys() {
        return app.state->assistant_feed->with([](state::AssistantFeedRecord& r) { return r.digest_seen_keys; });
    }
    void configure(const std::function<void(settings::DeviceConfigV1&)>& change) {
        app.state->device_config.change(change, state::DeviceConfigStore::Stamp::keep);
    }
};

// One event as a coding agent's hook writes it. The time stamp is taken at the call; the agent and
// the repo are fixed, and ParloHookEventsAlertByKind finds that repo again on the card.
json hook_event(const std::string& session, const std::string& event, const std::string& summary,
                const std::string& risk = "LOW") {
    return json{{"session_id", session}, {"agent", "claude"},        {"summary", summary},
                {"detail", ""},          {"risk_level", risk},       {"event", event},
                {"repo", "shop"},        {"unix_ts", testing::unix_seconds()}, {"observed_at_ms", 1}};
}

// ---- the task list ----

AgentSession session_with(const std::string& id, const std::string& summary, const std::string& detail,
                          const std::string& next) {
    AgentSession s;
    s.session_id = id;
    s.agent = "claude";
    s.summary = summary;
    s.detail = detail;
    s.next_step = next;
    // A session with a blank summary is listed by its event, so this value turns up as the row
    // "claude · Stop" in the older firmware's list.
    s.event = "Stop";
    s.updated_at_s = 1'700'000'000;
    return s;
}

// A connected Parlo clock without sessions; the version decides which form of the task list it
// gets, if one at all.
DeviceState parlo(const std::string& version) {
    DeviceState s;
    s.connected = true;
    s.fw_variant = "parlo-clock";
    s.fw_version = version;
    return s;
}

// The size that counts is that of the dumped JSON, where a quote is escaped to two bytes. 64
// quotes therefore cost 128 bytes in a row and 64 letters just 64, which is why the cases with
// quotes have to be cut further than the one with letters.
TEST(ClockTaskListMessage, CutsResultsUntilItFits) {
    const std::string quotes(200, '"');
    const std::string letters(200, 'x');
    struct Case {
        std::string name;
        std::string result;
        std::string next;
        std::size_t result_bytes;  // the longest result sent
        bool next_kept;
    };
    // The results are shortened in steps, the same for all rows: first to 112, then to 64, and at
    // last the result and the next step are both emptied. The three cases stop at one step each,
    // steered by how much the result and the next step cost once escaped.
    const Case cases[] = {
        {"fits after 112", letters, std::string(40, '"'), 112, true},
        {"fits after 64", quotes, std::string(72, 'n'), 64, true},
        {"emptied", quotes, std::string(72, '"'), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceState next = parlo("1.0.10");
        for (int i = 0; i < 6; ++i)
            next.sessions.push_back(session_with("s" + std::to_string(i), quotes, c.result, c.next));
        // Uncut it would not fit.
        json uncut{{"action", "clock_task_list"}, {"rows", assistant::build_clock_task_list(next.sessions, 6)}};
        // Guards the case itself: if the uncut list already fitted, the checks below would say
        // nothing about cutting.
        ASSERT_GT(uncut.dump().size(), kClockTaskListMaxBytes);

        auto message = clock_task_list_message(next);
        ASSERT_TRUE(message);
        EXPECT_EQ((*message)["action"], "clock_task_list");
        ASSERT_EQ((*message)["rows"].size(), 6u);
        // The limit is checked where some result text is left; the emptied case checks that both
        // texts are gone.
        if (c.result_bytes > 0) {
            EXPECT_LE(message->dump().size(), kClockTaskListMaxBytes);
        }
        for (const auto& row : (*message)["rows"]) {
            // This is the length of the parsed text, without escapes, so 64 quotes count as 64
            // here although they take 128 bytes in the message.
            EXPECT_EQ(row["result"].get<std::string>().size(), c.result_bytes);
            EXPECT_EQ(row["next"].get<std::string>().empty(), !c.next_kept);
            // The title is not shortened to make room. The six sessions share one summary, so the
            // first uncut row stands for the others too.
            EXPECT_EQ(row["title"], uncut["rows"][0]["title"]);
        }
    }
    // A list that fits goes as it is.
    DeviceState small = parlo("1.0.10");
    small.sessions.push_back(session_with("s", "short", letters, "then"));
    auto message = clock_task_list_message(small);
    ASSERT_TRUE(message);
    // Even a list that fits carries 160 of the 200 letters: that cap applies to a result before
    // the steps of 112 and 64 come into play.
    EXPECT_EQ((*message)["rows"][0]["result"].get<std::string>().size(), 160u);
}

// Firmware 1.0.9 takes plain text rows of the form "agent · text", at most three of them and at
// most 111 bytes each. The fourth session is there to be left out.
TEST(ClockTaskListMessage, OlderFirmwareGetsThreeTextRows) {
    DeviceState next = parlo("1.0.9");
    next.sessions.push_back(session_with("a", "", "", ""));  // blank summary: the event
    next.sessions.push_back(session_with("b", std::string(200, 'y'), "", ""));
    next.sessions.push_back(session_with("c", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", "", ""));
    next.sessions.push_back(session_with("d", "fourth", "", ""));
    auto message = clock_task_list_message(next);
    ASSERT_TRUE(message);
    ASSERT_EQ((*message)["rows"].size(), 3u);
    EXPECT_EQ((*message)["action"], "clock_tasks");
    EXPECT_EQ((*message)["rows"][0], "claude · Stop");
    // The prefix "claude · " takes 10 bytes, since the middle dot is two bytes in UTF-8. That
    // leaves 111 - 10 = 101 bytes for the summary.
    EXPECT_EQ((*message)["rows"][1], "claude · " + std::string(111 - 10, 'y'));
    const std::string cjk = (*message)["rows"][2];
    EXPECT_LE(cjk.size(), 111u);
    // These characters take three bytes each and are never split. 10 + 33 * 3 = 109 bytes fit
    // while a 34th character would make 112, so a row may end up to two bytes short of the limit.
    EXPECT_GT(cjk.size(), 111u - 3);
    EXPECT_TRUE(util::is_valid_utf8(cjk));

    // A clock that reports no version is treated like one that is too old.
    for (const std::string version : {"1.0.7", "0.9.9", ""}) {
        SCOPED_TRACE(version);
        EXPECT_FALSE(clock_task_list_message(parlo(version)));
    }
    DeviceState other = parlo("1.0.10");
    other.fw_variant = "tabberly";
    EXPECT_FALSE(clock_task_list_message(other));
    other = parlo("1.0.10");
    other.connected = false;
    EXPECT_FALSE(clock_task_list_message(other));
}

// The way from hook files to the clock: one tick collects the events, builds the list in the form
// the firmware understands and sends it, unless it equals the list sent last.
TEST(AgentTick, TaskListFollowsTheFirmwareAndIsNotSentAgainUnchanged) {
    struct Case {
        std::string version;
        std::string action;  // empty: nothing sent
    };
    // These versions sit on both sides of each change: nothing at 1.0.7, text rows at 1.0.8 and
    // 1.0.9, full rows at 1.0.10. The parts must be compared as numbers, because as text "1.0.10"
    // would sort before "1.0.8".
    const Case cases[] = {{"1.0.8", "clock_tasks"}, {"1.0.9", "clock_tasks"}, {"1.0.10", "clock_task_list"}, {"1.0.7", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        TickRig rig;
        rig.firmware("parlo-clock", c.version);
        // Four sessions are one more than the text form can show, so the two forms give different
        // row counts, 3 and 4.
        for (int i = 0; i < 4; ++i)
            rig.put_hook_event("e" + std::to_string(i) + ".json",
                               hook_event("s" + std::to_string(i), "Stop", "task " + std::to_string(i)));
        rig.tick();
        auto sent = rig.task_messages();
        if (c.action.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["action"], c.action);
        EXPECT_EQ(sent[0]["rows"].size(), c.action == "clock_tasks" ? 3u : 4u);
        // Nothing new: nothing sent again.
        rig.tick();
        EXPECT_EQ(rig.task_messages().size(), 1u);
        // A new event changes the list.
        rig.put_hook_event("n.json", hook_event("s9", "Stop", "new one"));
        rig.tick();
        ASSERT_EQ(rig.task_messages().size(), 2u);
        // The full form grows to 4 + 1 = 5 rows. The text form stays at three, so there the second
        // message shows that the content of the rows changed, not their number.
        EXPECT_EQ(rig.task_messages()[1]["rows"].size(), c.action == "clock_tasks" ? 3u : 5u);
    }
}

// A list counts as sent once the clock has accepted it. Until then the slot that remembers the
// last list stays empty, and the next tick finds nothing to compare with and sends again.
TEST(AgentTick, FailedTaskListSendIsTriedAgain) {
    TickRig rig;
    rig.firmware("parlo-clock", "1.0.10");
    rig.with_model([](sim::ClockModel& m) {
        m.tasks.refused = {"clock_task_list"};
        return 0;
    });
    rig.put_hook_event("a.json", hook_event("s1", "Stop", "done"));
    rig.tick();
    rig.tick();
    // Two ticks made two refused attempts. If a refused list were remembered, the second tick
    // would have kept quiet and the clock would never get the list.
    EXPECT_EQ(rig.task_messages().size(), 2u);
    EXPECT_FALSE(rig.app.state->clock_task_list_slot.get());
    rig.with_model([](sim::ClockModel& m) {
        m.tasks.refused.clear();
        return 0;
    });
    rig.tick();
    rig.tick();
    // The third tick gets the list through and the fourth finds it unchanged: 2 + 1 + 0 = 3
    // messages.
    EXPECT_EQ(rig.task_messages().size(), 3u);
    auto slot = rig.app.state->clock_task_list_slot.get();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->first, "a4:cf:12:0b:9e:01");
}

// ---- alerts: one per notification number ----

TEST(AgentTick, OneAlertPerNotificationNumber) {
    TickRig rig(/*with_usb=*/false);
    rig.firmware("tabberly", "2.4.0");
    // This message was on the clock before the program first saw it. It must not raise an alert,
    // or each start would announce old news again.
    rig.with_model([](sim::ClockModel& m) {
        m.notification_seq = 3;
        m.notification_msg = "old news";
        return 0;
    });
    rig.tick();  // the first connected tick only takes the number
    EXPECT_TRUE(rig.rich_cards().empty());
    EXPECT_TRUE(with_device_watch_memory(*rig.app.state, [](state::DeviceWatchMemory& m) { return m.initialised; }));

    rig.with_model([](sim::ClockModel& m) {
        m.notification_seq = 4;
        m.notification_msg = "Deploy ready";
        return 0;
    });
    rig.tick();
    rig.tick();
    // Two ticks saw number 4 and one card came out: the number decides what is new, and the second
    // tick finds it already remembered.
    ASSERT_EQ(rig.rich_cards().size(), 1u);
    // The test sets just the number and the text; the agent, the repo and the risk level on the
    // card are filled in by the program.
    EXPECT_EQ(rig.rich_cards()[0],
              (json{{"agent", "Tabberly"}, {"repo", "workspace"}, {"summary", "Deploy ready"}, {"risk_level", "LOW"}}));
    // Inline: no channel was needed.
    EXPECT_FALSE(rig.app.state->device_event_sender.get());

    // A blank message moves the number on without an alert.
    rig.with_model([](sim::ClockModel& m) {
        m.notification_seq = 5;
        m.notification_msg = " ";
        return 0;
    });
    rig.tick();
    EXPECT_EQ(rig.rich_cards().size(), 1u);
    EXPECT_EQ(with_device_watch_memory(*rig.app.state, [](state::DeviceWatchMemory& m) { return m.last_notification_seq; }),
              5u);

    // Without rich cards the alert still plays, silently for the page.
    rig.app.state->settings.write([](settings::DesktopSettings& s) { s.auto_rich_card_on_reply = false; });
    // A new number with a real text, which would give a second card if the setting were still on.
    // The total below stays at the one card of number 4.
    rig.with_model([](sim::ClockModel& m) {
        m.notification_seq = 6;
        m.notification_msg = "again";
        return 0;
    });
    rig.tick();
    EXPECT_EQ(rig.rich_cards().size(), 1u);
}

TEST(AgentTick, ParloHookEventsAlertByKind) {
    TickRig rig;
    // This version is too old for a task list, so the ticks here deal with alerts alone.
    rig.firmware("parlo-clock", "1.0.6");
    // The first tick sets up the memory. Events written before it would count as already known and
    // raise no alert.
    rig.tick();
    // Four events go in and three cards come out, in the order a, b, c: PreToolUse is not a kind
    // that alerts. The risk level reaches the card just as the hook wrote it, in lower case here.
    rig.put_hook_event("a.json", hook_event("s1", "Stop", "finished", "critical"));
    rig.put_hook_event("b.json", hook_event("s2", "Notification", "look"));
    rig.put_hook_event("c.json", hook_event("s3", "PermissionRequest", "may I"));
    rig.put_hook_event("d.json", hook_event("s4", "PreToolUse", "quiet"));
    rig.tick();
    const auto cards = rig.rich_cards();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0]["summary"], "finished");
    EXPECT_EQ(cards[0]["risk_level"], "critical");
    EXPECT_EQ(cards[0]["repo"], "shop");
    EXPECT_EQ(cards[1]["summary"], "look");
    EXPECT_EQ(cards[2]["summary"], "may I");
}

// ---- what the memory step finds ----

AgentSession live_session(const std::string& id, const std::string& event, const std::string& summary,
                          const std::string& detail, const std::string& risk = "LOW") {
    // The time stamp 100, the content number 7 and the command all become part of the digest key,
    // so changing them here changes the keys that KeyAndPartnerGates spells out.
    AgentSession s;
    s.session_id = id;
    s.agent = "codex";
    s.repo = "api";
    s.event = event;
    s.summary = summary;
    s.detail = detail;
    s.risk_level = risk;
    s.updated_at_s = 100;
    s.content_seq = 7;
    s.command = "echo inert";
    return s;
}

// A connected clock that is not a Parlo. The memory step treats the two differently: this one gets
// confirmation alerts and spoken confirmations, a Parlo does not.
DeviceState other_clock() {
    DeviceState s;
    s.connected = true;
    s.fw_variant = "tabberly";
    s.fw_version = "2.4.0";
    return s;
}

// Calls the memory step directly with a hand-made device state. Each part changes one thing in the
// state, expects the matching alerts, and then passes the same state again to show that the step
// has remembered it.
TEST(AgentMemoryStep, ConfirmationsAndStoppedSessions) {
    TickRig rig(/*with_usb=*/false);
    // Broadcast mode keeps the agent digest from starting, which leaves the alerts as the thing
    // under test.
    rig.configure([](settings::DeviceConfigV1& c) { c.audio.partner_mode = settings::PartnerMode::broadcast; });
    const auto settings = settings::settings_snapshot(rig.app.state->settings);
    DeviceState next = other_clock();
    next.sessions = {live_session("c1", "ConfirmRequest", "Run migration?", "")};
    next.sessions.push_back(live_session("s1", "Stop", "done", "all green"));
    next.sessions[1].slot = 1;

    // First: numbers and identities taken, nothing said.
    auto notes = agent_memory_step(rig.watch, settings, next);
    EXPECT_TRUE(notes.alerts.empty());
    with_device_watch_memory(*rig.app.state, [](state::DeviceWatchMemory& m) {
        // A confirmation is known by its session, event, time stamp and summary. A change in one
        // of them makes it a new one, as the time stamp 101 does further down.
        EXPECT_EQ(m.confirm_text, "c1:ConfirmRequest:100:Run migration?");
        EXPECT_EQ(m.stopped_sessions.size(), 1u);
        // Until this is set the step fills the memory but returns no alerts. A full tick sets it;
        // a test that calls the step alone has to do it by hand.
        m.initialised = true;
    });
    // The same again: nothing new.
    EXPECT_TRUE(agent_memory_step(rig.watch, settings, next).alerts.empty());

    // A new confirmation and a session that stopped again.
    next.sessions[0].updated_at_s = 101;
    // The content number marks a fresh stop: the session was stopped before as well, yet 8 instead
    // of 7 makes it news.
    next.sessions[1].content_seq = 8;
    next.sessions[1].risk_level = "Critical";
    notes = agent_memory_step(rig.watch, settings, next);
    ASSERT_EQ(notes.alerts.size(), 2u);
    EXPECT_EQ(notes.alerts[0], (AgentAlert{1, "codex", "api", "Run migration?", "LOW"}));
    // The stop speaks with its detail, "all green", rather than its summary, "done". The
    // confirmation above has no detail and speaks with its summary. The first number is the level:
    // 1 for a confirmation, 2 for this stop at critical risk.
    EXPECT_EQ(notes.alerts[1], (AgentAlert{2, "codex", "api", "all green", "Critical"}));
    EXPECT_TRUE(agent_memory_step(rig.watch, settings, next).alerts.empty());

    // A notification outranks the confirmation and takes its identity.
    next.notification_seq = 1;
    next.notification_msg = "Approve?";
    next.sessions[0].updated_at_s = 102;
    notes = agent_memory_step(rig.watch, settings, next);
    // Both the notification number and the confirmation's time stamp are new, yet one alert comes
    // out. It has the confirmation's level, agent and repo but the notification's text, and the
    // repeat below shows that the confirmation was marked as seen with it.
    ASSERT_EQ(notes.alerts.size(), 1u);
    EXPECT_EQ(notes.alerts[0], (AgentAlert{1, "codex", "api", "Approve?", "LOW"}));
    EXPECT_TRUE(agent_memory_step(rig.watch, settings, next).alerts.empty());

    // A Parlo clock gets no confirmation alerts from the memory step.
    next.fw_variant = "parlo-clock";
    // The same kind of change raised an alert at 101, so the silence here comes from the firmware
    // variant.
    next.sessions[0].updated_at_s = 103;
    EXPECT_TRUE(agent_memory_step(rig.watch, settings, next).alerts.empty());
}

// A plain notification is heard as an attention (the notify scene); one
// while the clock waits for a confirmation as a confirmation request. Done
// events are off here, so an informative alert would play nothing.
TEST(AgentMemoryStep, ANotificationPlaysTheSceneOfItsLevel) {
    struct Case {
        bool confirm_pending;
        bool notify_scene;  // the clock's own signature chime; else the confirm scene's alert chime as a clip
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.confirm_pending);
        TickRig rig(/*with_usb=*/false);
        rig.mark_connected("tabberly", "2.4.0");
        rig.configure([](settings::DeviceConfigV1& cfg) {
            cfg.audio.partner_mode = settings::PartnerMode::broadcast;  // no digest
            cfg.audio.on_done_mode = settings::EventSoundMode::off;
            cfg.audio.on_notify_mode = settings::EventSoundMode::chime;
            cfg.audio.on_confirm_mode = settings::EventSoundMode::chime;
        });
        const auto settings = settings::settings_snapshot(rig.app.state->settings);
        DeviceState next = other_clock();
        // Number 1 is taken as already known while the memory is not yet initialised; number 2
        // below is then the one that is news.
        next.notification_seq = 1;
        (void)agent_memory_step(rig.watch, settings, next);
        with_device_watch_memory(*rig.app.state, [](state::DeviceWatchMemory& m) { m.initialised = true; });

        next.notification_seq = 2;
        next.notification_msg = "Deploy ready";
        next.confirm_pending = c.confirm_pending;
        const auto notes = agent_memory_step(rig.watch, settings, next);
        ASSERT_EQ(notes.alerts.size(), 1u);
        // The same notification is level 2 on its own and level 1 while the clock waits for a
        // confirmation, and the level picks the sound mode that applies.
        EXPECT_EQ(notes.alerts[0].level, c.confirm_pending ? 1 : 2);
        // No event channel exists in this rig, so the alert is played within the step and its
        // requests are on record when run() returns.
        rig.run(agent_alerts_step(rig.watch, settings, next, notes, {}));

        const auto requests = rig.lan.requests();
        const bool signature_played = std::any_of(requests.begin(), requests.end(), [](const sim::LanRequestRecord& r) {
            return r.path == "/api/v1/device/audio-test" && r.parsed_body() == json{{"mode", "signature"}};
        });
        EXPECT_EQ(signature_played, c.notify_scene);
        // Exactly one of the two sounds is expected: the clock's own chime leaves no clip behind,
        // while the confirm scene sends one.
        EXPECT_EQ(rig.received("tts").size(), c.notify_scene ? 0u : 1u);
    }
}

// ---- the agent digest ----

struct DigestCase {
    std::string name;
    std::string summary;
    std::string detail;
    std::string notification;
    bool started;
};

// A digest starts from a detail of 110 characters, a summary of 80 or a notification of 60. Each
// case brings one text to its limit and keeps the others short, so that text alone decides.
TEST(AgentDigest, ThresholdsOnBothSides) {
    const DigestCase cases[] = {
        {"detail 109", "s", std::string(109, 'd'), "", false},
        {"detail 110", "s", std::string(110, 'd'), "", true},
        {"summary 79", std::string(79, 's'), "d", "", false},
        {"summary 80", std::string(80, 's'), "d", "", true},
        {"notification 59", "s", "d", std::string(59, 'n'), false},
        {"notification 60", "s", "d", std::string(60, 'n'), true},
        {"CJK detail 110 characters", "s", [] {
             std::string t;
             for (int i = 0; i < 110; ++i) t += "字";
             return t;
         }(), "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TickRig rig(/*with_usb=*/false);
        const auto settings = settings::settings_snapshot(rig.app.state->settings);
        DeviceState next = other_clock();
        // The Output event does not start a digest by itself, as the cases just below the limits
        // show.
        next.sessions = {live_session("w1", "Output", c.summary, c.detail)};
        next.notification_msg = c.notification;
        (void)agent_memory_step(rig.watch, settings, next);
        // A started digest leaves its key in the feed, so the number of keys tells whether one was
        // started.
        EXPECT_EQ(rig.digest_keys().size(), c.started ? 1u : 0u);
    }
    // Off: long texts alone start nothing.
    TickRig rig(/*with_usb=*/false);
    rig.app.state->settings.write([](settings::DesktopSettings& s) { s.auto_summarize_preliminary = false; });
    DeviceState next = other_clock();
    // 200 characters are far beyond the limit of 80, so it is the setting that holds the digest
    // back.
    next.sessions = {live_session("w1", "Output", std::string(200, 's'), "d")};
    (void)agent_memory_step(rig.watch, settings::settings_snapshot(rig.app.state->settings), next);
    EXPECT_TRUE(rig.digest_keys().empty());
}

// A stop or a permission request starts a digest whatever its length, unless the partner is in the
// way: broadcast mode blocks it, and so does a dialogue that is waiting, listening or replying.
// Interactive mode with important_only set lets the permission request through but not the stop.
TEST(AgentDigest, KeyAndPartnerGates) {
    struct Case {
        std::string name;
        settings::PartnerMode mode;
        bool important_only;
        std::string dialogue;
        std::string event;
        bool started;
    };
    using P = settings::PartnerMode;
    const Case cases[] = {
        {"plain stop", P::none, true, "", "Stop", true},
        {"broadcast", P::broadcast, true, "", "PermissionRequest", false},
        {"dialogue waiting", P::none, true, "WAITING", "PermissionRequest", false},
        {"dialogue listening", P::none, true, "LISTENING", "PermissionRequest", false},
        {"dialogue replying", P::none, true, "REPLYING", "PermissionRequest", false},
        {"interactive, important only, a stop", P::interactive, true, "", "Stop", false},
        {"interactive, important only, a permission", P::interactive, true, "IDLE", "PermissionRequest", true},
        {"interactive, everything, a stop", P::interactive, false, "", "Stop", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TickRig rig(/*with_usb=*/false);
        rig.configure([&](settings::DeviceConfigV1& cfg) {
            cfg.audio.partner_mode = c.mode;
            cfg.audio.partner_important_only = c.important_only;
        });
        DeviceState next = other_clock();
        next.partner_dialogue_state = c.dialogue;
        next.notification_seq = 12;
        next.sessions = {live_session("w1", c.event, "Tests pass", "")};
        (void)agent_memory_step(rig.watch, settings::settings_snapshot(rig.app.state->settings), next);
        ASSERT_EQ(rig.digest_keys().size(), c.started ? 1u : 0u);
        if (c.name == "plain stop") {
            // The key joins session, kind, whether a confirmation is needed, time stamp, content
            // number, notification number and the texts. Here 100 and 7 come from live_session()
            // and 12 from the state above. The kind is not the raw event: Stop is written as
            // Output, and PermissionRequest as ConfirmRequest in the other key.
            EXPECT_EQ(rig.digest_keys()[0], "w1:Output:false:100:7:12:Tests pass||echo inert");
        }
        if (c.name == "interactive, important only, a permission") {
            EXPECT_EQ(rig.digest_keys()[0], "w1:ConfirmRequest:true:100:7:12:Tests pass||echo inert");
        }
    }
}

// The feed remembers the last 96 digest keys. While a key is among them the same digest is not
// started again; once it has dropped out, the same session state counts as new.
TEST(AgentDigest, AKeyReturnsAfterNinetySixNewerOnes) {
    TickRig rig(/*with_usb=*/false);
    const auto settings = settings::settings_snapshot(rig.app.state->settings);
    DeviceState next = other_clock();
    next.sessions = {live_session("w1", "Stop", "Tests pass", "")};
    (void)agent_memory_step(rig.watch, settings, next);
    (void)agent_memory_step(rig.watch, settings, next);
    ASSERT_EQ(rig.digest_keys().size(), 1u);
    const std::string key = rig.digest_keys()[0];
    auto add_others = [&](int n) {
        rig.app.state->assistant_feed->with([&](state::AssistantFeedRecord& r) {
            for (int i = 0; i < n; ++i) state::remember_digest_key(r, "other-" + std::to_string(r.digest_keys.size()) + "-" + std::to_string(i));
        });
    };
    add_others(95);  // 96 remembered, the first among them
    (void)agent_memory_step(rig.watch, settings, next);
    // Meeting a known key again does not move it to the back. It stays the oldest and is the next
    // to go.
    EXPECT_EQ(rig.digest_keys().front(), key);
    EXPECT_EQ(rig.digest_keys().size(), 96u);
    add_others(1);  // the first is forgotten
    EXPECT_NE(rig.digest_keys().front(), key);
    (void)agent_memory_step(rig.watch, settings, next);
    // The forgotten digest was started once more and its key added as the newest. The size stays
    // at 96 because the key then at the front was dropped for it.
    EXPECT_EQ(rig.digest_keys().back(), key);
    EXPECT_EQ(rig.digest_keys().size(), 96u);
}

// The tick's speak-confirmation condition: only a digest just started for a
// confirmation, with every voice gate open, speaks it.
TEST(AgentDigest, SpeakConfirmationConditionOnBothSides) {
    struct Case {
        std::string name;
        // A case may change the rig's stored device configuration, the settings snapshot or the
        // device state; an empty function leaves all three at the values that open every gate.
        std::function<void(TickRig&, settings::DesktopSettings&, DeviceState&)> change;
        bool speaks;
    };
    using settings::EventSoundMode;
    auto config = [](const std::function<void(settings::DeviceConfigV1&)>& f) {
        // The function is captured by copy. The parameter refers to a temporary that is gone by
        // the time the case runs, so a captured reference would dangle.
        return [f](TickRig& rig, settings::DesktopSettings&, DeviceState&) { rig.configure(f); };
    };
    const std::vector<Case> cases = {
        {"every gate open", nullptr, true},
        {"no confirmation needed",
         [](TickRig&, settings::DesktopSettings&, DeviceState& d) { d.sessions[0].event = "Stop"; }, false},
        {"confirmation by the clock alone",
         [](TickRig&, settings::DesktopSettings&, DeviceState& d) {
             d.sessions[0].event = "Output";
             d.confirm_pending = true;
         },
         true},
        {"setting off", [](TickRig&, settings::DesktopSettings& s, DeviceState&) { s.auto_speak_confirm_summary = false; },
         false},
        {"clock muted", [](TickRig&, settings::DesktopSettings&, DeviceState& d) { d.muted = true; }, false},
        {"dark quiet", [](TickRig&, settings::DesktopSettings&, DeviceState& d) { d.dark_quiet_mode = true; }, false},
        {"local audio muted", config([](settings::DeviceConfigV1& c) { c.audio.muted = true; }), false},
        {"mechanical", config([](settings::DeviceConfigV1& c) { c.audio.sound_mode = settings::SoundMode::mechanical; }),
         false},
        {"confirm mode smart", config([](settings::DeviceConfigV1& c) { c.audio.on_confirm_mode = EventSoundMode::smart; }),
         false},
        {"confirm mode chime", config([](settings::DeviceConfigV1& c) { c.audio.on_confirm_mode = EventSoundMode::chime; }),
         false},
        {"Parlo clock", [](TickRig&, settings::DesktopSettings&, DeviceState& d) { d.fw_variant = "parlo-clock"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TickRig rig(/*with_usb=*/false);
        // The starting point has the voice gates open: human sound and confirmations read out by
        // content. Each case with a change then departs from it in one respect.
        rig.configure([](settings::DeviceConfigV1& cfg) {
            cfg.audio.sound_mode = settings::SoundMode::human;
            cfg.audio.on_confirm_mode = EventSoundMode::content;
        });
        auto settings = settings::settings_snapshot(rig.app.state->settings);
        DeviceState next = other_clock();
        next.sessions = {live_session("w1", "PermissionRequest", "Run migration?", "")};
        // Runs after the snapshot was taken, yet changes to the device configuration still count,
        // because the step reads that from the rig's store and not from the snapshot.
        if (c.change) c.change(rig, settings, next);
        // The memory is not initialised here, so speaking does not wait for that the way alerts
        // do: it hangs on the digest started in this very call.
        EXPECT_EQ(agent_memory_step(rig.watch, settings, next).speak_confirm, c.speaks);
        // The same digest again is not started again: nothing to speak.
        EXPECT_FALSE(agent_memory_step(rig.watch, settings, next).speak_confirm);
    }
}

// ---- inline, then the channel ----

TEST(AgentAlertsStep, InlineUntilAChannelConditionThenTheChannelForGood) {
    TickRig rig(/*with_usb=*/false);
    rig.firmware("tabberly", "2.4.0");
    rig.mark_connected("tabberly", "2.4.0");
    const auto settings = settings::settings_snapshot(rig.app.state->settings);
    const DeviceState next = other_clock();
    AgentTickNotes notes;
    notes.alerts = {AgentAlert{2, "codex", "api", "heads up", "LOW"}};

    rig.run(agent_alerts_step(rig.watch, settings, next, notes, {}));
    EXPECT_FALSE(rig.app.state->device_event_sender.get());
    // The requests of one alert played inline serve as the unit for the count at the end.
    const std::size_t inline_actions = rig.lan.requests().size();
    EXPECT_GT(inline_actions, 0u);  // the chime was asked for before the step ended

    // Streamed speech is one of the conditions that call for the channel; the step creates it on
    // demand and leaves it in the app state.
    rig.configure([](settings::DeviceConfigV1& c) { c.audio.stream_tts = true; });
    rig.run(agent_alerts_step(rig.watch, settings, next, notes, {}));
    const auto channel = rig.app.state->device_event_sender.get();
    ASSERT_TRUE(channel);

    rig.configure([](settings::DeviceConfigV1& c) { c.audio.stream_tts = false; });
    rig.run(agent_alerts_step(rig.watch, settings, next, notes, {}));
    // The condition is gone but the same channel stays in use. Going back to inline play could let
    // a new alert overtake those still queued.
    EXPECT_EQ(rig.app.state->device_event_sender.get(), channel);
    // The loop plays both queued events.
    EXPECT_TRUE(testing::eventually([&] { return rig.lan.requests().size() >= 3 * inline_actions; }));
    // The cards do not depend on the way the sound takes: three steps with one alert each give
    // three.
    EXPECT_EQ(rig.rich_cards().size(), 3u);
}

// Only a confirmation request goes out chime-only, and only while the
// digest speaks it and the confirm scene is not smart.
TEST(AgentAlertsStep, SpeakConfirmFlagOnlyOnConfirmationRequests) {
    struct Case {
        bool speak_confirm;
        settings::EventSoundMode confirm_mode;
        bool flag;  // on the level-1 event; never on the others
    };
    using settings::EventSoundMode;
    for (const Case c : {Case{true, EventSoundMode::content, true}, Case{true, EventSoundMode::smart, false},
                         Case{true, EventSoundMode::chime, true}, Case{false, EventSoundMode::content, false}}) {
        SCOPED_TRACE(std::to_string(c.speak_confirm) + " " + std::string(settings::event_sound_mode_text(c.confirm_mode)));
        TickRig rig(/*with_usb=*/false);
        rig.configure([&](settings::DeviceConfigV1& cfg) { cfg.audio.on_confirm_mode = c.confirm_mode; });
        // The channel is set up before the step with a player that just records. The step finds it
        // in the app state and queues its alerts there instead of playing them inline.
        std::mutex mutex;
        std::vector<DeviceEvent> played;
        (void)device_event_channel(
            rig.app.state, rig.app.view.event_sink(), rig.app.runtime,
            [&](DeviceEvent e, std::shared_ptr<state::AppState>) -> boost::asio::awaitable<void> {
                // The player runs on the runtime while the test polls the same list, so both sides
                // take the lock. It is held across no suspension point.
                std::lock_guard lock(mutex);
                played.push_back(std::move(e));
                co_return;
            });
        AgentTickNotes notes;
        // One alert of each level in a single step, with the confirmation request in the middle,
        // so a flag set on the wrong event would show.
        notes.alerts = {AgentAlert{2, "codex", "api", "heads up", "LOW"}, AgentAlert{1, "codex", "api", "may I?", "HIGH"},
                        AgentAlert{0, "codex", "api", "done", "LOW"}};
        notes.speak_confirm = c.speak_confirm;
        rig.run(agent_alerts_step(rig.watch, settings::settings_snapshot(rig.app.state->settings), other_clock(), notes, {}));
        ASSERT_TRUE(testing::eventually([&] {
            std::lock_guard lock(mutex);
            return played.size() == 3;
        }));
        std::lock_guard lock(mutex);
        // The events keep the order of the alerts. They carry the agent, the text, the risk level,
        // the chime-only flag and the level; the repo is not passed on to the sound.
        EXPECT_EQ(played[0], (DeviceEvent{"codex", "heads up", "LOW", false, 2}));
        EXPECT_EQ(played[1], (DeviceEvent{"codex", "may I?", "HIGH", c.flag, 1}));
        EXPECT_EQ(played[2], (DeviceEvent{"codex", "done", "LOW", false, 0}));
    }
}

}  // namespace
}  // namespace vantrel::app
