// The LAN server's commands through the table, and the server of a real
// vantrel-desktop --headless as a new user meets it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lan_realtime/lan_server.hpp"
#include "settings/settings_store.hpp"
#include "sim/chat_sim.hpp"
#include "support/app_fixture.hpp"
#include "support/bridge_test_client.hpp"
#include "support/desktop_process.hpp"
#include "support/files.hpp"
#include "support/lan_rig.hpp"
#include "support/scoped_env.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;

// The order counts as well as the names: the list is compared with the keys as they stand in the
// reply text, so adding, dropping or moving a member of the status fails the test.
const std::vector<std::string> kStatusMembers = {
    "ok", "service", "running", "port", "lan_ip", "ws_url", "local_ws_url", "http_status_url", "asr_endpoint_url",
    "local_brain_target", "openclaw_detected", "openclaw_endpoint", "openclaw_gateway_online",
    "openclaw_cli_available", "openclaw_token_configured", "ollama_detected", "ollama_endpoint", "bind_error"};

// Parses into ordered_json because plain json sorts its keys, and the order in which the command
// wrote them would be lost.
std::vector<std::string> member_names(const std::string& text) {
    std::vector<std::string> names;
    const auto parsed = nlohmann::ordered_json::parse(text);
    for (const auto& [k, v] : parsed.items()) names.push_back(k);
    return names;
}

// The members build on one another in declaration order: app supplies the temporary home from
// which path is made. PATH is narrowed to a bin folder in that home, so command-line agents
// installed on the machine running the tests are not picked up.
struct LanCommands : ::testing::Test {
    testing::AppFixture app;
    testing::ScopedEnv path{"PATH", (app.home.path() / "bin").string()};
    sim::ChatSim ollama;
    // Kept as a member because the probe test compares the reported endpoint with this same
    // address.
    const std::string no_gateway = sim::HttpPeer::unreachable_base_url();

    void SetUp() override {
        app.state->settings.write([&](settings::DesktopSettings& s) {
            s.ollama_base_url = ollama.base_url();
            s.openclaw_base_url = no_gateway;
            s.local_brain_target = "ollama";
            s.lan_realtime_port = 18795;
        });
        ollama.set_reply("Connected and listening.");
    }
};

TEST_F(LanCommands, StatusAndProbeOfAListenerNotStarted) {
    auto status = app.call("get_lan_realtime_status_cmd");
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(member_names(*status), kStatusMembers);
    EXPECT_EQ(status->find(' '), std::string::npos);  // compact
    auto s = json::parse(*status);
    EXPECT_EQ(s["running"], false);
    EXPECT_EQ(s["port"], 18795);
    // Detection follows what answers: the simulated Ollama is up, while the OpenClaw address has
    // no listener and the home holds neither its configuration nor its program yet.
    EXPECT_EQ(s["ollama_detected"], true);
    EXPECT_EQ(s["openclaw_detected"], false);
    EXPECT_EQ(s["bind_error"], nullptr);

    auto probe = app.call("probe_local_brains_cmd");
    ASSERT_TRUE(probe) << probe.error().text();
    EXPECT_EQ(member_names(*probe),
              (std::vector<std::string>{"lan_status", "openclaw_config_found", "openclaw_config_path",
                                        "openclaw_detected_port", "openclaw_cli_path", "openclaw_agent_id",
                                        "ollama_model", "terminal_target"}));
    auto p = json::parse(*probe);
    EXPECT_EQ(p["openclaw_config_found"], false);
    EXPECT_EQ(p["openclaw_config_path"], (app.home.path() / ".openclaw" / "openclaw.json").string());
    EXPECT_EQ(p["openclaw_detected_port"], nullptr);
    EXPECT_EQ(p["openclaw_cli_path"], nullptr);
    EXPECT_EQ(p["lan_status"]["ollama_endpoint"], ollama.base_url());
    EXPECT_EQ(p["lan_status"]["openclaw_endpoint"], no_gateway);

    // A configuration file with a port and a command-line agent on PATH.
    std::filesystem::create_directories(app.home.path() / ".openclaw");
    testing::write_file(app.home.path() / ".openclaw" / "openclaw.json", R"({"gateway":{"port":18789}})");
    std::filesystem::create_directories(app.home.path() / "bin");
    // PATH has named this folder since the fixture was built, so creating it now is enough. The
    // second probe must look again and not reuse what the first one found.
    testing::write_file(app.home.path() / "bin" / "openclaw", "#!/bin/sh\nexit 0\n");
    ::chmod((app.home.path() / "bin" / "openclaw").c_str(), 0700);
    p = json::parse(app.call("probe_local_brains_cmd").value());
    EXPECT_EQ(p["openclaw_config_found"], true);
    EXPECT_EQ(p["openclaw_cli_path"], (app.home.path() / "bin" / "openclaw").string());
    // A configuration file and a program count as detected even though the gateway address still
    // leads nowhere; detection and gateway_online are separate answers.
    EXPECT_EQ(p["lan_status"]["openclaw_detected"], true);
    EXPECT_EQ(p["lan_status"]["openclaw_cli_available"], true);
    EXPECT_EQ(p["lan_status"]["openclaw_gateway_online"], false);
}

TEST_F(LanCommands, BrainTest) {
    auto r = json::parse(app.call("test_local_brain_chat_cmd").value());
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["brain_requested"], "ollama");
    EXPECT_EQ(r["reply"], "Connected and listening.");
    EXPECT_EQ(r["error"], nullptr);
    EXPECT_TRUE(r["latency_ms"].is_number_unsigned());
    // With no arguments the built-in prompt goes out as the last message of the chat request.
    auto sent = ollama.requests("POST", "/v1/chat/completions").at(0).parsed_body();
    EXPECT_EQ(sent["messages"].back()["content"], "Ping! Confirm in one short sentence that you are connected.");

    // The stored target is moved away from Ollama so that an "ollama" answer below can come from
    // the argument alone. "OLLAMA " is trimmed and lowercased, and the prompt loses its outer
    // spaces.
    app.state->settings.write([&](settings::DesktopSettings& s) { s.local_brain_target = "Terminal"; });
    r = json::parse(app.call("test_local_brain_chat_cmd", {{"brain", "OLLAMA "}, {"prompt", "  hi there "}}).value());
    EXPECT_EQ(r["brain_requested"], "ollama");
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(ollama.requests("POST", "/v1/chat/completions").back().parsed_body()["messages"].back()["content"],
              "hi there");
    EXPECT_EQ(member_names(app.call("test_local_brain_chat_cmd", {{"brain", ""}}).value()),
              (std::vector<std::string>{"ok", "brain_requested", "brain_used", "reply", "latency_ms", "error"}));
    // Empty arguments: the stored target, unchanged.
    r = json::parse(app.call("test_local_brain_chat_cmd", {{"brain", " "}, {"prompt", ""}}).value());
    // The capital T survives: the stored value is reported as written, unlike an argument, which
    // is lowercased.
    EXPECT_EQ(r["brain_requested"], "Terminal");
}

TEST(LanServerProcess, HeadlessServesTheStatus) {
    // The home comes first because write_settings_file is given no folder, and the settings must
    // be on disk before the process starts and reads them.
    testing::TempHome home;
    auto s = settings::default_desktop_settings();
    s.lan_realtime_port = transport::testing::dead_port();
    ASSERT_TRUE(settings::write_settings_file(s));
    testing::DesktopProcess app(home);
    ASSERT_TRUE(app.wait_ready());

    // Over the bridge the reply is an envelope with "ok" and "value", so the status members sit
    // one level deeper than in the table tests.
    auto status = testing::bridge_invoke(app.port, app.token, "get_lan_realtime_status_cmd");
    ASSERT_EQ(status["ok"], true) << status.dump();
    ASSERT_EQ(status["value"]["running"], true) << status.dump();
    const std::uint16_t port = status["value"]["port"];
    EXPECT_EQ(status["value"]["http_status_url"], "http://127.0.0.1:" + std::to_string(port) + "/api/v1/lan/status");

    // As curl would ask.
    testing::RawConnection c(port);
    // The request carries no "Connection: close", and HTTP/1.1 connections persist by default. The
    // read below therefore ends in time only if the server closes the connection itself after
    // replying.
    c.send_all("GET /api/v1/lan/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n");
    auto got = c.read_until_closed(std::chrono::seconds(60));
    ASSERT_TRUE(got.closed);
    // "HTTP/1.1 200 OK" is 15 characters, and CR LF makes 17.
    ASSERT_EQ(got.bytes.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    // The body starts after the blank line; the 4 skips the "\r\n\r\n" that was found.
    auto body = json::parse(got.bytes.substr(got.bytes.find("\r\n\r\n") + 4));
    EXPECT_EQ(body["port"], port);
    EXPECT_EQ(body["service"], "vantrel-lan-realtime");

    // stop() gives a wait status, not an exit code. WEXITSTATUS has a meaning only after WIFEXITED
    // holds, so a process ended by a signal fails at the assertion.
    int code = app.stop();
    ASSERT_TRUE(WIFEXITED(code)) << code;
    EXPECT_EQ(WEXITSTATUS(code), 0) << app.stderr_text();
}

}  // namespace
}  // namespace vantrel::app
