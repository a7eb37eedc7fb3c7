// Quitting with work in flight: the USB link's cancellation on its own, then
// vantrel-desktop --headless as its own process, sent SIGTERM while calls
// wait on a silent clock and at random moments under a mixed load.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "support/desktop_process.hpp"
#include "support/bridge_test_client.hpp"
#include "settings/settings_store.hpp"
#include "sim/lan_http_sim.hpp"
#include "sim/serial_sim.hpp"
#include "transport/usb/line_protocol.hpp"
#include "support/usb_folder.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using testing::DesktopProcess;
using testing::RawConnection;
using testing::read_file;
using namespace std::chrono_literals;

template <class Set>
sim::SerialSwitches switches(Set set) {
    sim::SerialSwitches sw;
    set(sw);
    return sw;
}

TEST(UsbCancellation, EndsTheTransactionUnderWayAndEveryWaiter) {
    testing::UsbFolder folder;
    // Answers the probe, never a request: each call would hold the link for
    // its whole 2.5 s wait.
    sim::SerialClockSim clock(sim::make_clock_model(), switches([](auto& sw) { sw.unanswered = {"MCP"}; }));
    transport::usb::UsbLink link;
    const util::Json request = {{"action", "get_config"}};
    std::vector<std::future<Result<transport::usb::UsbMcpReply>>> calls;
    for (int i = 0; i < 10; ++i)
        calls.push_back(std::async(std::launch::async, [&] {
            return transport::usb::usb_mcp_request_2500ms(link, clock.port_path(), request);
        }));
    ASSERT_TRUE(clock.wait_for_line("B64_MCP", 30s));
    transport::usb::cancel_usb_transactions(link);
    for (auto& call : calls) {
        ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
        auto outcome = call.get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().code(), "usb_cancelled");
    }
    // For good: a later transaction does not start, and the port is closed.
    auto later = transport::usb::usb_mcp_request_2500ms(link, clock.port_path(), request);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().code(), "usb_cancelled");
    std::lock_guard lock(link.serial_port->mutex);
    EXPECT_FALSE(link.serial_port->port.has_value());
}

// Settings that send the desktop to the simulated clock over USB; the LAN
// address is a closed port unless a LAN face is given.
void point_at_clock(const sim::SerialClockSim& usb, const std::string& clock_url = "http://127.0.0.1:1") {
    auto desktop = settings::default_desktop_settings();
    desktop.clock_url = clock_url;
    desktop.transport_mode = "usb";
    desktop.preferred_usb_port = usb.port_path();
    ASSERT_TRUE(settings::write_settings_file(desktop));
}

// How one call over the bridge ended.
enum class CallEnd { answered, dropped, hung };

CallEnd call_over_raw(std::uint16_t port, const std::string& token, const json& envelope,
                      std::chrono::milliseconds deadline = 30s) {
    RawConnection c(port);
    if (!c.connected()) return CallEnd::dropped;
    const std::string body = envelope.dump();
    if (!c.send_all(testing::invoke_head(port, body.size(), {{"Authorization", "Bearer " + token}}) + body))
        return CallEnd::dropped;
    auto reply = c.read_reply(deadline);
    if (reply) return CallEnd::answered;
    // Closed without an answer, or nothing within the deadline.
    return c.read_until_closed(10ms).closed ? CallEnd::dropped : CallEnd::hung;
}

bool clean_exit(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool sanitizer_report(const std::string& err) {
    return err.find("runtime error") != std::string::npos || err.find("Sanitizer") != std::string::npos;
}

TEST(QuitWithCallsInFlight, TenCallsOnASilentClockDoNotHoldTheExit) {
    struct Case {
        const char* name;
        sim::SerialSwitches switches;
    };
    const Case cases[] = {
        {"silent", switches([](auto& sw) { sw.silent = true; })},
        {"answers only the probe", switches([](auto& sw) { sw.unanswered = {"INFO", "MCP", "ACTION", "SHOT"}; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home;
        sim::SerialClockSim usb(sim::make_clock_model(), c.switches);
        point_at_clock(usb);
        DesktopProcess app(home);
        ASSERT_TRUE(app.wait_ready()) << read_file(home.path() / "stdout.txt");

        std::vector<std::future<CallEnd>> calls;
        for (int i = 0; i < 10; ++i) {
            json envelope = i % 2 ? json{{"cmd", "device_config_get"}, {"args", json::object()}}
                                  : json{{"cmd", "sync_clock_language"}, {"args", {{"lang", "de"}}}};
            calls.push_back(std::async(std::launch::async, [&, envelope] {
                return call_over_raw(app.port, app.token, envelope, 60s);
            }));
        }
        // The calls are on the clock (and queued behind it).
        ASSERT_TRUE(usb.wait_for_line("@@HIL", 30s));
        std::this_thread::sleep_for(200ms);

        const auto quit = std::chrono::steady_clock::now();
        app.signal(SIGTERM);
        auto status = app.wait_exit(30s);
        const auto took = std::chrono::steady_clock::now() - quit;
        if (!status) app.kill_now();
        EXPECT_TRUE(clean_exit(status)) << (status ? *status : -1) << "\n" << app.stderr_text();
        std::cout << "[quit] " << c.name << ": exit "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after SIGTERM\n";
        // Hang-catching only: the exit aims at about 2 s; waiting out ten
        // calls on the clock takes well over ten.
        EXPECT_LT(took, 6s);
        const auto err = app.stderr_text();
        EXPECT_EQ(err.find("did not end within"), std::string::npos) << err;  // the cancellation did it
        EXPECT_FALSE(sanitizer_report(err)) << err;
        for (auto& call : calls) {
            ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
            EXPECT_NE(call.get(), CallEnd::hung);
        }
    }
}

TEST(QuitUnderLoad, SigtermAtRandomMomentsEndsCleanly) {
    const auto seed = std::random_device{}();
    std::cout << "[quit] seed " << seed << "\n";
    std::mt19937 rng(seed);
    auto model = sim::make_clock_model();
    sim::LanHttpSim lan(model);
    // Replies a little slow, so calls are still on the clock at the signal.
    sim::SerialClockSim usb(model, switches([](auto& sw) { sw.reply_delay_ms = 40; }));

    // Mostly quick calls, so many are on their way through the bridge when
    // the signal comes.
    const std::vector<json> mix = {
        {{"cmd", "get_settings"}, {"args", json::object()}},
        {{"cmd", "get_settings"}, {"args", json::object()}},
        {{"cmd", "get_device_state"}, {"args", json::object()}},
        {{"cmd", "get_device_state"}, {"args", json::object()}},
        {{"cmd", "get_character_store"}, {"args", json::object()}},
        {{"cmd", "device_config_get"}, {"args", json::object()}},
        {{"cmd", "sync_clock_language"}, {"args", {{"lang", "ja"}}}},
        {{"cmd", "no_such_command"}, {"args", json::object()}},
    };

    // Rounds until the budget is spent, at least a few.
    const auto budget_end = std::chrono::steady_clock::now() + 40s;
    int rounds = 0;
    std::size_t answered = 0, dropped = 0;
    while (rounds < 4 || (rounds < 25 && std::chrono::steady_clock::now() < budget_end)) {
        ++rounds;
        SCOPED_TRACE("round " + std::to_string(rounds));
        testing::TempHome home;
        point_at_clock(usb, lan.base_url());
        DesktopProcess app(home);
        ASSERT_TRUE(app.wait_ready()) << read_file(home.path() / "stdout.txt");

        std::atomic<bool> quitting{false};
        std::atomic<int> hung{0}, n_answered{0}, n_dropped{0};
        std::vector<std::thread> clients;
        // Pages that follow the events until the connection goes.
        for (int p = 0; p < 2; ++p)
            clients.emplace_back([&] {
                try {
                    testing::BridgeEvents page(app.port, app.token);
                    while (page.next(5s)) {
                    }
                } catch (...) {
                    // Refused or cut off by the quit.
                }
            });
        for (int t = 0; t < 10; ++t)
            clients.emplace_back([&, t, seed_t = rng()] {
                std::mt19937 local(seed_t);
                int i = 0;
                while (!quitting || i < 2) {
                    json envelope = mix[local() % mix.size()];
                    if ((t + i) % 8 == 0) {
                        // A save: a file write, events to the pages, and a sync with the clock.
                        const json s = {{"clock_url", lan.base_url()},
                                        {"transport_mode", "usb"},
                                        {"preferred_usb_port", usb.port_path()},
                                        {"language", (local() % 2) ? "en" : "zh-CN"}};
                        envelope = {{"cmd", "save_desktop_settings"}, {"args", {{"settings", s}}}};
                    }
                    switch (call_over_raw(app.port, app.token, envelope)) {
                        case CallEnd::answered: ++n_answered; break;
                        case CallEnd::dropped: ++n_dropped; break;
                        case CallEnd::hung: ++hung; break;
                    }
                    ++i;
                    if (quitting && n_dropped > 0) break;  // the bridge is gone
                }
            });

        // Connections opened beforehand send their calls just after the
        // signal, while the quit is under way.
        std::vector<RawConnection> late(6);
        for (auto& c : late) c = RawConnection(app.port);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
        app.signal(SIGTERM);
        quitting = true;
        for (std::size_t i = 0; i < late.size(); ++i)
            clients.emplace_back([&, i] {
                std::this_thread::sleep_for(std::chrono::milliseconds(i));
                const std::string body = R"({"cmd":"get_settings","args":{}})";
                auto& c = late[i];
                if (!c.send_all(testing::invoke_head(app.port, body.size(), {{"Authorization", "Bearer " + app.token}}) + body)) {
                    ++n_dropped;
                    return;
                }
                if (c.read_reply(30s)) ++n_answered;
                else if (c.read_until_closed(10ms).closed) ++n_dropped;
                else ++hung;
            });
        auto status = app.wait_exit(30s);
        if (!status) app.kill_now();
        for (auto& t : clients) t.join();

        EXPECT_TRUE(clean_exit(status)) << (status ? *status : -1) << "\n" << app.stderr_text();
        EXPECT_FALSE(sanitizer_report(app.stderr_text())) << app.stderr_text();
        EXPECT_EQ(hung.load(), 0);
        answered += n_answered;
        dropped += n_dropped;
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "[quit] " << rounds << " rounds, " << answered << " calls answered, " << dropped
              << " dropped with the connection\n";
}

}  // namespace
}  // namespace vantrel::app
