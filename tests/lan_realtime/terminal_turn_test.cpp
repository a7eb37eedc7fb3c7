// A LAN voice turn whose brain is the terminal, given up while its dispatch
// waits on the pool (aborted, a newer turn begun, its session ended): the
// terminal bridge looks at the turn once more and types nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "injection_rig.hpp"
#include "lan_realtime/local_brains.hpp"
#include "lan_realtime/voice_inbox.hpp"
#include "lan_server_rig.hpp"
#include "support/eventually.hpp"
#include "ws_test_client.hpp"

namespace vantrel::lan_realtime {
namespace {

using nlohmann::json;

// Brain calls wait until the test lets them go, then ask the real bridge.
struct HeldBrain {
    // Guards the fields below, which the brain calls and the test thread share.
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    int waiting = 0;
    int done = 0;
    // Kept after the call has been parked, so the test can ask whether that turn was given up.
    // Later calls leave it alone.
    std::function<bool()> first_abandoned;  // the first call's

    // Takes a reference so the number is read under the lock. Passed by value, it would be read by
    // the caller before the lock was held.
    int count(const int& n) {
        std::lock_guard l(m);
        return n;
    }
    // False until the first call has come in, since there is nothing to ask before that.
    bool first_given_up() {
        std::lock_guard l(m);
        return first_abandoned && first_abandoned();
    }
    // Nothing sets held back to true, so a call that comes in after this passes straight through
    // the wait.
    void release() {
        std::lock_guard l(m);
        held = false;
        cv.notify_all();
    }
};

// Each case parks a terminal turn inside the brain call, gives the turn up in its own way (or
// not), then lets the call go on and looks at what the desktop rig logged. The kept case is the
// control: it shows that the same path does type, so an empty log in the other cases means the
// turn was dropped.
TEST(LanTerminalTurn, ATurnGivenUpWhileItsDispatchWaitsTypesNothing) {
    enum class Then { kept, aborted, newer_turn, newer_text, session_ended };
    const std::pair<const char*, Then> cases[] = {{"kept", Then::kept},
                                                  {"aborted", Then::aborted},
                                                  {"a newer turn began", Then::newer_turn},
                                                  {"a newer text came", Then::newer_text},
                                                  {"its session ended", Then::session_ended}};
    for (const auto& [what, then] : cases) {
        SCOPED_TRACE(what);
        vantrel::testing::InjectionRig desktop;
        desktop.window_open();
        auto brain = std::make_shared<HeldBrain>();
        LocalBrainLimits limits;
        limits.injection = desktop.options;
        auto options = testing::loopback_options();
        options.engines.transcribe = [](const settings::DesktopSettings&,
                                        const std::filesystem::path&) -> Result<speech::AsrTranscript> {
            return make_error("unused");
        };
        options.engines.synthesize = [](std::string_view,
                                         const settings::DesktopSettings&) -> Result<speech::SynthesizedSpeech> {
            return make_error("silent");
        };
        // Parks before local_brain_reply, so whatever the test does to the turn happens before the
        // bridge looks at it. The shared pointer is captured by value, so the brain lives as long
        // as the engine that holds it.
        options.engines.brain = [brain, limits](const LocalBrainRequest& r) {
            {
                std::unique_lock l(brain->m);
                if (!brain->first_abandoned) brain->first_abandoned = r.abandoned;
                ++brain->waiting;
                brain->cv.wait(l, [&] { return !brain->held; });
            }
            // Runs without the lock, so the test can still read the counters. done goes up only
            // after the reply is back, by which time the call's desktop commands are behind it.
            auto reply = local_brain_reply(r, limits);
            std::lock_guard l(brain->m);
            ++brain->done;
            return reply;
        };
        testing::LanServerRig rig(options);
        rig.state->settings.write([](settings::DesktopSettings& d) { d.terminal_target = "cursor"; });
        testing::WsTestClient c(rig.port(), "127.0.0.1", "");
        c.json({{"type", "listen"}, {"state", "detect"}, {"text", "run the tests"}, {"brain_target", "terminal"}});
        // The turn must be parked before it is given up. Otherwise the abort or the close could
        // come before there was a dispatch to drop.
        ASSERT_TRUE(vantrel::testing::eventually([&] { return brain->count(brain->waiting) == 1; }));
        if (then == Then::session_ended) {
            c.close();
            // No pong can be read on a closed socket, so the turn's own abandoned check tells when
            // the server has noticed the close.
            ASSERT_TRUE(vantrel::testing::eventually([&] { return brain->first_given_up(); }));
        } else if (then != Then::kept) {
            // Read in order: once the pong is back, the abort or the new turn has been taken.
            if (then == Then::aborted) c.json({{"type", "abort"}});
            else if (then == Then::newer_turn) c.json({{"type", "listen"}, {"state", "start"}});
            else c.json({{"type", "listen"}, {"state", "detect"}, {"text", "newer text"}, {"brain_target", "terminal"}});
            c.json({{"type", "ping"}, {"ts", 1}});
            // Other frames may come before the pong, and they are skipped.
            for (;;) {
                auto f = c.next();
                ASSERT_TRUE(f);
                if (f->opcode == 1 && f->json().value("type", "") == "pong") break;
            }
        }
        brain->release();
        // Only the newer text starts a second brain call. The newer turn merely begins to listen,
        // so just the parked call finishes there. The second call need not be parked yet at the
        // release, because the count waits for both.
        const int calls = then == Then::newer_text ? 2 : 1;
        // release() only wakes the calls. The log is read after they are done, or an empty one
        // could just mean too early.
        ASSERT_TRUE(vantrel::testing::eventually([&] { return brain->count(brain->done) == calls; }));
        const std::string log = desktop.log();
        const auto lines = desktop.log_lines();
        if (then == Then::newer_text) {
            // Only the newer text is typed: the older dispatch gave up
            // before it saved or copied anything.
            EXPECT_EQ(c.next_json().value("brain_used", ""), "terminal:Cursor");
            // Exactly one of each: had the older dispatch gone on as well, the count would be 2.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "xdotool key --clearmodifiers Return"), 1) << log;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "xclip -selection clipboard -i"), 1) << log;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "clip newer text"), 1) << log;
            auto inbox = read_voice_inbox_json(vantrel::testing::read_file(rig.home.data_dir() / "voice_inbox.json"));
            ASSERT_TRUE(inbox);
            // One message, so the older text did not reach the inbox either.
            ASSERT_EQ(inbox->messages.size(), 1u);
            EXPECT_EQ(inbox->messages[0].text, "newer text");
            continue;
        }
        if (then == Then::kept) {
            EXPECT_EQ(c.next_json().value("brain_used", ""), "terminal:Cursor");
            EXPECT_NE(log.find("xdotool key --clearmodifiers Return"), std::string::npos) << log;
            continue;
        }
        // Not pasted, not even put on the clipboard.
        EXPECT_EQ(log, "");
    }
}

}  // namespace
}  // namespace vantrel::lan_realtime
