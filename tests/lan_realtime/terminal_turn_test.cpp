// A LAN voice turn whose brain is the terminal, given up while its dispatch
// waits on the pool: the terminal bridge looks at the turn once more and
// types nothing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "injection_rig.hpp"
#include "lan_realtime/local_brains.hpp"
#include "lan_server_rig.hpp"
#include "support/eventually.hpp"
#include "ws_test_client.hpp"

namespace vantrel::lan_realtime {
namespace {

using nlohmann::json;

// Brain calls wait until the test lets them go, then ask the real bridge.
struct HeldBrain {
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    int waiting = 0;
    int done = 0;

    int count(const int& n) {
        std::lock_guard l(m);
        return n;
    }
    void release() {
        std::lock_guard l(m);
        held = false;
        cv.notify_all();
    }
};

TEST(LanTerminalTurn, ATurnGivenUpWhileItsDispatchWaitsTypesNothing) {
    enum class Then { kept, aborted, newer_turn };
    const std::pair<const char*, Then> cases[] = {
        {"kept", Then::kept}, {"aborted", Then::aborted}, {"a newer turn began", Then::newer_turn}};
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
        options.engines.brain = [brain, limits](const LocalBrainRequest& r) {
            {
                std::unique_lock l(brain->m);
                ++brain->waiting;
                brain->cv.wait(l, [&] { return !brain->held; });
            }
            auto reply = local_brain_reply(r, limits);
            std::lock_guard l(brain->m);
            ++brain->done;
            return reply;
        };
        testing::LanServerRig rig(options);
        rig.state->settings.write([](settings::DesktopSettings& d) { d.terminal_target = "cursor"; });
        testing::WsTestClient c(rig.port(), "127.0.0.1", "");
        c.json({{"type", "listen"}, {"state", "detect"}, {"text", "run the tests"}, {"brain_target", "terminal"}});
        ASSERT_TRUE(vantrel::testing::eventually([&] { return brain->count(brain->waiting) == 1; }));
        if (then != Then::kept) {
            // Read in order: once the pong is back, the abort or the new turn has been taken.
            c.json(then == Then::aborted ? json{{"type", "abort"}} : json{{"type", "listen"}, {"state", "start"}});
            c.json({{"type", "ping"}, {"ts", 1}});
            for (;;) {
                auto f = c.next();
                ASSERT_TRUE(f);
                if (f->opcode == 1 && f->json().value("type", "") == "pong") break;
            }
        }
        brain->release();
        ASSERT_TRUE(vantrel::testing::eventually([&] { return brain->count(brain->done) == 1; }));
        const std::string log = desktop.log();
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
