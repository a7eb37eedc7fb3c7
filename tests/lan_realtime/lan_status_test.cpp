// The status record and its JSON, the LAN address choice over described
// interfaces, the TCP probe, and the status probe against fake local
// services and a fake openclaw.
#include "lan_realtime/lan_status.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "lan_realtime/brain_probe.hpp"
#include "platform/lan_network.hpp"
#include "sim/http_peer.hpp"
#include "support/files.hpp"
#include "support/lan_rig.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_tools.hpp"
#include "support/temp_home.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace asio = boost::asio;
using Iface = platform::InterfaceAddress;

// Runs a coroutine to its end on a private io_context.
template <class T>
T run_now(asio::awaitable<T> task) {
    // Nothing else runs on this context, so run() comes back only when the coroutine and whatever
    // it waits for have finished.
    asio::io_context io;
    // With use_future the result, or an exception thrown inside the task, is stored in the future,
    // and co_spawn itself only queues the work.
    auto done = asio::co_spawn(io, std::move(task), asio::use_future);
    // This has to come before done.get(): this thread is the one that drives the coroutine, so
    // waiting on the future first would block forever.
    io.run();
    return done.get();
}

// The table pins both parts of the score. The name matters: 10.x gives 150 on en1 but 60 on veth9.
// The range matters too: 192.168.x is worth 10 more than 10.x on the same kind of interface. The x
// rows sit just outside range edges, such as 172.32, 198.20, 100.63 and 100.128, and all score a
// plain 20. Loopback, unspecified and link-local addresses get -100 even on en0.
TEST(LanAddress, Scores) {
    const struct {
        const char* name;
        const char* address;
        int score;
    } cases[] = {
        {"en0", "192.168.1.20", 160}, {"en1", "10.0.0.5", 150},     {"utun3", "172.20.1.2", 60},
        {"utun4", "100.100.1.1", -40}, {"eth0", "10.0.0.5", 150},   {"wlan0", "192.168.0.7", 160},
        {"wlp2s0", "172.16.0.9", 150}, {"docker0", "172.17.0.1", 60}, {"br-1a2b", "172.18.0.1", 60},
        {"virbr0", "192.168.122.1", 70}, {"veth9", "10.1.0.1", 60},  {"lxcbr0", "10.0.3.1", 60},
        {"tailscale0", "100.64.0.1", -40}, {"tap0", "10.2.0.1", 60},  {"x", "8.8.8.8", 20},
        {"x", "198.18.0.1", 0},        {"x", "198.20.0.1", 20},      {"x", "172.32.0.1", 20},
        {"en0", "127.0.0.1", -100},    {"en0", "0.0.0.0", -100},     {"en0", "169.254.3.4", -100},
        {"x", "100.63.0.1", 20},       {"x", "100.128.0.1", 20},
    };
    for (const auto& c : cases) EXPECT_EQ(score_lan_ipv4(c.name, c.address), c.score) << c.name << " " << c.address;
}

TEST(LanAddress, ChoiceOverInterfaces) {
    vantrel::testing::ScopedTools<platform::LanNetworkSettings> net;
    // Each call starts from the saved settings, so one case can't leak into the next. The default
    // target is a broadcast address, which is meant to give no route, so the answer depends on the
    // list alone.
    auto with = [&](std::vector<Iface> list, std::string target = "255.255.255.255:80") {
        auto s = net.saved();
        s.interfaces = std::move(list);
        s.udp_route_target = std::move(target);
        net.set(s);
        return choose_lan_ipv4();
    };
    EXPECT_EQ(with({{"en0", "192.168.1.20"}, {"utun3", "10.8.0.2"}}), "192.168.1.20");
    EXPECT_EQ(with({{"en0", "10.0.0.5"}, {"en1", "10.0.0.6"}}), "10.0.0.6");  // a tie: the later one
    // This pair is tried in both orders, so the result must come from the scores, 150 against 60,
    // and not from the later-wins rule for ties.
    EXPECT_EQ(with({{"wlan0", "10.0.0.5"}, {"docker0", "172.17.0.1"}}), "10.0.0.5");
    EXPECT_EQ(with({{"docker0", "172.17.0.1"}, {"wlan0", "10.0.0.5"}}), "10.0.0.5");
    EXPECT_EQ(with({{"en0", "10.0.0.5", false}, {"en1", "8.8.4.4"}}), "8.8.4.4");  // a down interface is passed over
    // The address here is a private one outside 127.x, so its range is not what rules it out; the
    // entry is marked as loopback.
    EXPECT_EQ(with({{"lo", "10.0.0.9", true, true}, {"en1", "8.8.4.4"}}), "8.8.4.4");
    // Loopback and link-local only, and no route: the last resort.
    EXPECT_EQ(with({{"lo", "127.0.0.1", true, true}, {"en0", "169.254.1.2"}}), "127.0.0.1");
    EXPECT_EQ(with({}, "not an address"), "127.0.0.1");
    EXPECT_EQ(with({}, "127.0.0.1:9"), "127.0.0.1");  // a loopback source is no answer

    // With a route, the UDP socket's source address answers: aimed at one of
    // this machine's own addresses, that address.
    auto s = net.saved();
    // Without a described list the settings fall back to the machine's real interfaces, which is
    // different from the empty list used above.
    s.interfaces.reset();
    net.set(s);
    std::optional<std::string> own;
    const auto system_list = platform::list_interface_addresses().value();
    // There is no break, so the last match is kept; any usable address of this machine would
    // serve.
    for (const auto& i : system_list)
        if (i.up && !i.loopback && !i.ipv4.starts_with("127.") && !i.ipv4.starts_with("169.254.")) own = i.ipv4;
    if (!own) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
    // Both listed entries score -100, so the choice falls through to the route. Connecting a UDP
    // socket sends no packet, so nothing needs to listen on port 9.
    EXPECT_EQ(with({{"lo", "127.0.0.1", true, true}, {"en0", "169.254.1.2"}}, *own + ":9"), *own);
}

TEST(LanAddress, TcpProbe) {
    using Target = std::optional<std::pair<std::string, std::string>>;
    // With no port in the URL the scheme supplies it, 443 here.
    EXPECT_EQ(tcp_probe_target("https://example.com"), (Target{{"example.com", "443"}}));
    EXPECT_EQ(tcp_probe_target(" http://localhost:11434/v1 "), (Target{{"localhost", "11434"}}));
    EXPECT_EQ(tcp_probe_target("localhost:11434/v1"), (Target{{"localhost", "11434"}}));
    // Both schemes are stripped, but the first one decides the default port, hence 80 and not 443.
    EXPECT_EQ(tcp_probe_target("http://https://x"), (Target{{"x", "80"}}));
    EXPECT_EQ(tcp_probe_target("http://[::1]:8080/"), (Target{{"::1", "8080"}}));
    EXPECT_EQ(tcp_probe_target(""), std::nullopt);
    // After the path is cut off only a blank is left as host, which counts as no target.
    EXPECT_EQ(tcp_probe_target("http:// /x"), std::nullopt);

    sim::HttpPeer listener;
    // This is an upper bound, wide enough that a slow machine does not turn a good connection into
    // a false.
    const auto limit = std::chrono::seconds(20);
    EXPECT_TRUE(run_now(probe_tcp_endpoint(listener.base_url() + "/v1", limit)));
    EXPECT_TRUE(run_now(probe_tcp_endpoint("localhost:" + std::to_string(listener.port()), limit)));
    EXPECT_FALSE(run_now(probe_tcp_endpoint(sim::HttpPeer::unreachable_base_url(), limit)));
    // Unusable targets must come back as false; an exception would surface through run_now and
    // fail the test.
    EXPECT_FALSE(run_now(probe_tcp_endpoint("", limit)));
    EXPECT_FALSE(run_now(probe_tcp_endpoint("http://127.0.0.1:notaport", limit)));
}

TEST(LanStatus, JsonIsCompactInOrder) {
    LanRealtimeStatus s;
    s.running = true;
    s.port = 18790;
    s.lan_ip = "10.0.0.5";
    s.ollama_endpoint = "http://127.0.0.1:11434";
    // The leading x shows that the JSON is appended to the string and does not replace it.
    std::string out = "x";
    ASSERT_TRUE(lan_realtime_status_json(s, out));
    EXPECT_EQ(out,
              R"(x{"ok":true,"service":"vantrel-lan-realtime","running":true,"port":18790,"lan_ip":"10.0.0.5",)"
              R"("ws_url":"","local_ws_url":"","http_status_url":"","asr_endpoint_url":"","local_brain_target":"",)"
              R"("openclaw_detected":false,"openclaw_endpoint":"","openclaw_gateway_online":false,)"
              R"("openclaw_cli_available":false,"openclaw_token_configured":false,"ollama_detected":false,)"
              R"("ollama_endpoint":"http://127.0.0.1:11434","bind_error":null})");
    s.bind_error = "0.0.0.0:18799: Address already in use";
    // Needed because the writer appends; the old text would otherwise stay in front.
    out.clear();
    ASSERT_TRUE(lan_realtime_status_json(s, out));
    EXPECT_TRUE(out.ends_with(R"("bind_error":"0.0.0.0:18799: Address already in use"})"));
}

// The probe over a context of the test's making: the listener's state, the
// settings, fake services and a fake openclaw in a private HOME.
struct ProbeCase {
    const char* what;
    bool gateway_up;
    bool ollama_up;
    bool cli;
    const char* token;
    // The expected flags, in the order in which the rows list them after the token.
    bool detected, online, cli_available, token_configured, ollama_detected;
};

TEST(LanStatus, ProbeFollowsTheServices) {
    // The third row shows that the command-line tool alone is enough for detected while online
    // stays false; the fourth shows the gateway doing the same without the tool.
    const ProbeCase cases[] = {
        {"nothing", false, false, false, "", false, false, false, false, false},
        {"both services", true, true, false, "", true, true, false, false, true},
        {"command-line agent without a gateway", false, false, true, "", true, false, true, false, false},
        {"gateway and token", true, false, false, "tok", true, true, false, true, false},
    };
    for (const auto& c : cases) {
        vantrel::testing::TempHome home;
        // PATH holds only this private bin directory, so an openclaw installed on the machine
        // can't affect the result.
        vantrel::testing::ScopedEnv path("PATH", (home.path() / "bin").string());
        std::filesystem::create_directories(home.path() / "bin");
        if (c.cli) {
            // The script needs its execute bit, set next, to count as a runnable command.
            vantrel::testing::write_file(home.path() / "bin" / "openclaw", "#!/bin/sh\nexit 0\n");
            ::chmod((home.path() / "bin" / "openclaw").c_str(), 0700);
        }
        // Both peers listen in every row; whether a service is up is decided by the URL put in the
        // settings.
        sim::HttpPeer gateway, ollama;
        settings::DesktopSettings s;
        s.local_brain_target = "OpenClaw";
        s.openclaw_base_url = c.gateway_up ? gateway.base_url() : sim::HttpPeer::unreachable_base_url();
        // The two extra slashes check that the reported endpoint is trimmed.
        s.ollama_base_url = (c.ollama_up ? ollama.base_url() : sim::HttpPeer::unreachable_base_url()) + "//";
        s.openclaw_api_token = c.token;
        // Deliberately different from the listener's 18791, so the URLs checked below prove that
        // the bound port wins over the configured one.
        s.lan_realtime_port = 18795;

        LanRealtimeContext ctx;
        ctx.settings = [s] { return s; };
        ctx.listener = std::make_shared<state::Locked<state::LanListenerState>>(
            state::LanListenerState{"10.0.0.5", 18791, true, std::nullopt});
        ctx.probe_limit = std::chrono::seconds(20);
        auto st = run_now(probe_local_brains(ctx));
        EXPECT_EQ(st.openclaw_detected, c.detected) << c.what;
        EXPECT_EQ(st.openclaw_gateway_online, c.online) << c.what;
        EXPECT_EQ(st.openclaw_cli_available, c.cli_available) << c.what;
        EXPECT_EQ(st.openclaw_token_configured, c.token_configured) << c.what;
        EXPECT_EQ(st.ollama_detected, c.ollama_detected) << c.what;
        EXPECT_EQ(st.openclaw_endpoint, s.openclaw_base_url) << c.what;
        // Cuts off the two slashes added above to get the expected value.
        EXPECT_EQ(st.ollama_endpoint, s.ollama_base_url.substr(0, s.ollama_base_url.size() - 2)) << c.what;
        EXPECT_EQ(st.local_brain_target, "OpenClaw");
        EXPECT_EQ(st.ws_url, "ws://10.0.0.5:18791/api/v1/realtime/ws");
        EXPECT_EQ(st.local_ws_url, "ws://127.0.0.1:18791/api/v1/realtime/ws");
        EXPECT_EQ(st.http_status_url, "http://127.0.0.1:18791/api/v1/lan/status");
        EXPECT_EQ(st.asr_endpoint_url, "http://10.0.0.5:18791/v1/audio/transcriptions");
        EXPECT_TRUE(st.running);
        EXPECT_EQ(st.bind_error, std::nullopt);
    }
}

// Covers the fallbacks: a blank listener address, port 0 in both the listener and the settings,
// and a blank Ollama URL.
TEST(LanStatus, ListenerNotBound) {
    vantrel::testing::TempHome home;
    vantrel::testing::ScopedTools<platform::LanNetworkSettings> net;
    auto n = net.saved();
    n.interfaces = std::vector<Iface>{{"en0", "192.168.1.20"}};
    net.set(n);
    settings::DesktopSettings s;
    s.lan_realtime_port = 0;
    s.ollama_base_url = "  ";
    LanRealtimeContext ctx;
    ctx.settings = [s] { return s; };
    ctx.listener = std::make_shared<state::Locked<state::LanListenerState>>(
        state::LanListenerState{" ", 0, false, std::string("0.0.0.0:18799: Address already in use")});
    // Nothing answers: an injected prober that says no at once.
    ctx.tcp_probe = [](std::string, std::chrono::milliseconds) -> asio::awaitable<bool> { co_return false; };
    auto st = run_now(probe_local_brains(ctx));
    // With 0 from both sources the status reports 1, never 0.
    EXPECT_EQ(st.port, 1);
    EXPECT_EQ(st.lan_ip, "192.168.1.20");  // chosen now
    EXPECT_FALSE(st.running);
    // The listener's error text is passed on unchanged.
    EXPECT_EQ(st.bind_error, "0.0.0.0:18799: Address already in use");
    // A URL of blanks counts as unset, so the default endpoint is reported even though the prober
    // says nothing answers.
    EXPECT_EQ(st.ollama_endpoint, "http://127.0.0.1:11434");
    EXPECT_EQ(st.openclaw_endpoint, "http://127.0.0.1:18789");
}

}  // namespace
}  // namespace vantrel::lan_realtime
