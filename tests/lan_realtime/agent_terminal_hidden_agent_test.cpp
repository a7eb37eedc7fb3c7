// A coding agent that hides its descriptors and environment (codex's release
// builds make themselves non-dumpable), with the real tmux, as an ordinary
// account meets it: the delivery, tmux and the agent run as one account
// that has no ptrace privilege over the agent (root would read it all).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lan_realtime/terminal_injection.hpp"
#include "platform/agent_terminals.hpp"
#include "real_tmux_rig.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/ordinary_account.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace fs = std::filesystem;
using namespace real_tmux;

// In the foreground of a bash pane and as a pane's first process, under
// tmux's default server and under a server of its own name (-L), the agent
// gets the line and Return: its shell shows its terminal, or tmux's server
// started it there.
TEST(HiddenAgentRealTmux, ANonDumpableAgentGetsTheLineAndReturn) {
    if (testing::ran_as_ordinary_account()) return;
    struct Case {
        const char* what;
        std::vector<std::string> server;
        bool first_process;
    };
    const Case cases[] = {
        {"in a bash pane, on the default server", {}, false},
        {"in a bash pane, on a server of its own name", {"-L", "vantrel-hidden"}, false},
        {"as the pane's first process, on the default server", {}, true},
        {"as the pane's first process, on a server of its own name", {"-L", "vantrel-hidden"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RealTmux t;
        if (!t.tmux) GTEST_SKIP() << "tmux is not installed";
        const std::string typed = (t.dir / "typed.txt").string();
        const std::string codex = (t.dir / "codex").string();
        if (c.first_process) {
            ASSERT_TRUE(t.start(c.server, {codex, typed}));
        } else {
            ASSERT_TRUE(t.start(c.server, {"bash", "--noprofile", "--norc", "-i"}));
            t.type(c.server, "'" + codex + "' '" + typed + "'");
        }
        std::optional<platform::ProcessEntry> agent;
        ASSERT_TRUE(testing::eventually([&] {
            return (agent = t.agent(c.server, "codex")) && platform::in_front_of_terminal(*agent) &&
                   platform::inner_access(agent->pid) == platform::InnerAccess::hidden;
        })) << "a non-dumpable agent in front of its pane";

        auto r = inject_text_into_terminal("run the tests\nthen commit", "terminal", t.rig.options);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, "tmux");
        EXPECT_TRUE(t.typed(typed, "run the tests then commit\n"));
        EXPECT_EQ(t.notices(), 0);
    }
}

// The sandbox case, with a non-dumpable agent: started from the pane's shell
// in namespaces of its own (a user namespace first where this account needs
// one to mount), on its own devpts instance's terminal of the pane's number,
// in a session of its own. Nothing is typed, the pane's shell never gets the
// text, and the reply says the pane does not run the agent.
TEST(HiddenAgentRealTmux, ANonDumpableAgentInASandboxOfItsOwnGetsNothing) {
    if (testing::ran_as_ordinary_account()) return;
    RealTmux t;
    if (!t.tmux) GTEST_SKIP() << "tmux is not installed";
    if (!platform::find_program("unshare") || !platform::find_program("perl"))
        GTEST_SKIP() << "unshare or perl is not installed";
    const std::string unshare = ::geteuid() == 0 ? "unshare --mount" : "unshare --user --map-root-user --mount";
    expect_an_agent_on_another_devpts_gets_nothing(t, unshare, "codex", "/dev/null", "terminal");
}

}  // namespace
}  // namespace vantrel::lan_realtime
