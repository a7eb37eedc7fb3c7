// Local talk readiness: the clock's routes, the pairing key files, the
// intercom command on both routes (the clock simulator and IntercomSim) and
// the host state report with its repeat guard and the local model probe.
#include "assistant/local_talk_readiness.hpp"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/openai_key.hpp"
#include "platform/fake_credential_store.hpp"
#include "platform/fake_speech_recognizer.hpp"
#include "settings/paths.hpp"
#include "sim/chat_sim.hpp"
#include "sim/intercom_sim.hpp"
#include "transport/lan/clock_lan_link.hpp"
#include "support/delivery_rig.hpp"
#include "support/files.hpp"
#include "support/scoped_tools.hpp"
#include "support/temp_home.hpp"

namespace vantrel::assistant {
namespace {

using transport::DeviceState;
using transport::DeviceVia;
using transport::LocalTalkLanTarget;
using transport::LocalTalkUsbTarget;
using util::Json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kMac = "a4:cf:12:0b:3c:5d";
// The file name carries the twelve digits of the MAC above, without separators.
constexpr const char* kKeyFile = "clock-lan-a4cf120b3c5d";

// A clock that passes all the route checks. Tests take a fresh copy and change one field, so a
// different result points at that field. The default version is the lowest in these tests that
// opens the LAN route.
DeviceState parlo(const char* version = "1.0.6") {
    DeviceState s;
    s.connected = true;
    s.via = DeviceVia::usb;
    s.usb_port = "/dev/ttyACM0";
    s.fw_variant = "parlo-clock";
    s.fw_version = version;
    s.wifi_ip = "172.31.0.5";
    s.local_talk_lan_ready = true;
    s.local_talk_lan_challenge = "0123456789abcdef0123456789abcdef";
    s.local_talk_lan_ws = true;
    s.device_mac = kMac;
    return s;
}

// The temporary home is a member and so exists before SetUp asks for the data directory. The
// fixture creates that directory because loading a key does not.
struct WithHome : ::testing::Test {
    testing::TempHome home;
    fs::path data_dir() const { return settings::app_data_dir(); }
    void SetUp() override { fs::create_directories(data_dir()); }
};

TEST(LocalTalkRoutes, Capabilities) {
    struct Case {
        const char* name;
        std::function<void(DeviceState&)> change;
        bool usb;
        bool lan;
    };
    // USB needs 1.0.5 and LAN needs 1.0.6; a leading "v" or a suffix such as "-beta" does not
    // lower the version. An empty port or a clock seen only over HTTP closes just the USB route.
    // The variant is compared by exact case, and a wrong one closes both routes, as does a lost
    // connection.
    const Case cases[] = {
        {"1.0.6", [](DeviceState&) {}, true, true},
        {"1.0.5", [](DeviceState& s) { s.fw_version = "1.0.5"; }, true, false},
        {"1.0.4", [](DeviceState& s) { s.fw_version = "1.0.4"; }, false, false},
        {"v1.0.6", [](DeviceState& s) { s.fw_version = "v1.0.6"; }, true, true},
        {"1.0.6-beta", [](DeviceState& s) { s.fw_version = "1.0.6-beta"; }, true, true},
        {"usb without port", [](DeviceState& s) { s.usb_port.clear(); }, false, true},
        {"usb+http", [](DeviceState& s) { s.via = DeviceVia::usb_http; }, true, true},
        {"http", [](DeviceState& s) { s.via = DeviceVia::http; }, false, true},
        {"other edition", [](DeviceState& s) { s.fw_variant = "Parlo-clock"; }, false, false},
        {"disconnected", [](DeviceState& s) { s.connected = false; }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row so that changes do not add up.
        DeviceState s = parlo();
        c.change(s);
        EXPECT_EQ(clock_supports_usb_local_talk(s), c.usb);
        EXPECT_EQ(clock_supports_lan_local_talk(s), c.lan);
    }
}

TEST_F(WithHome, LanTargetNeedsAPrivateAddressAndAKey) {
    const transport::lan::LanAddressPolicy policy;
    // Asking for a target only reads the key. It must not create one as a side effect, so there is
    // no target until the next line has made the key.
    EXPECT_FALSE(local_talk_lan_target(parlo(), policy));  // no key yet
    auto key = load_clock_pairing_key(kMac);
    ASSERT_TRUE(key) << key.error().text();

    auto target = local_talk_lan_target(parlo(), policy);
    ASSERT_TRUE(target);
    // With no port configured the address stands alone, without an explicit port.
    EXPECT_EQ(target->base_url, "http://172.31.0.5");
    EXPECT_EQ(target->pairing_key, *key);
    EXPECT_EQ(target->challenge, "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(target->local_talk_lan_ws);
    {
        // Where the simulator listens: the port of the sealed link setting.
        testing::ScopedTools<platform::SealedLinkSettings> port(platform::SealedLinkSettings{8123});
        // The port is added only while the setting above is installed; once the block ends, the
        // plain address must come back.
        EXPECT_EQ(local_talk_lan_target(parlo(), policy)->base_url, "http://172.31.0.5:8123");
    }
    EXPECT_EQ(local_talk_lan_target(parlo(), policy)->base_url, "http://172.31.0.5");

    struct Case {
        const char* name;
        std::function<void(DeviceState&)> change;
        bool target;
    };
    // The second number of a "172" address must lie from 16 to 31, so 15 and 32 test both edges.
    // Link-local addresses pass, while the shared "100.64" block, public and loopback addresses do
    // not. The text must be a plain dotted address: a port, a leading zero or IPv6 rules it out.
    // The last row differs in one MAC digit and fails because no key is stored for that clock.
    const Case cases[] = {
        {"10/8", [](DeviceState& s) { s.wifi_ip = "10.1.2.3"; }, true},
        {"172.16", [](DeviceState& s) { s.wifi_ip = "172.16.0.1"; }, true},
        {"172.32", [](DeviceState& s) { s.wifi_ip = "172.32.0.5"; }, false},
        {"172.15", [](DeviceState& s) { s.wifi_ip = "172.15.0.5"; }, false},
        {"192.168", [](DeviceState& s) { s.wifi_ip = "192.168.1.20"; }, true},
        {"169.254", [](DeviceState& s) { s.wifi_ip = "169.254.9.9"; }, true},
        {"100.64", [](DeviceState& s) { s.wifi_ip = "100.64.0.1"; }, false},
        {"public", [](DeviceState& s) { s.wifi_ip = "8.8.8.8"; }, false},
        {"loopback", [](DeviceState& s) { s.wifi_ip = "127.0.0.1"; }, false},
        {"IPv6", [](DeviceState& s) { s.wifi_ip = "fd00::2"; }, false},
        {"with port", [](DeviceState& s) { s.wifi_ip = "10.1.2.3:80"; }, false},
        {"leading zero", [](DeviceState& s) { s.wifi_ip = "10.01.2.3"; }, false},
        {"access point", [](DeviceState& s) { s.is_ap = true; }, false},
        {"not ready", [](DeviceState& s) { s.local_talk_lan_ready = false; }, false},
        {"no challenge", [](DeviceState& s) { s.local_talk_lan_challenge.clear(); }, false},
        {"1.0.5", [](DeviceState& s) { s.fw_version = "1.0.5"; }, false},
        {"other clock", [](DeviceState& s) { s.device_mac = "a4:cf:12:0b:3c:5e"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceState s = parlo();
        c.change(s);
        EXPECT_EQ(local_talk_lan_target(s, policy).has_value(), c.target);
    }
    DeviceState loop = parlo();
    loop.wifi_ip = "127.0.0.1";
    // Loopback opens only through the policy, which the tests with a simulated clock on this
    // machine depend on.
    EXPECT_TRUE(local_talk_lan_target(loop, {.allow_loopback = true}));
}

TEST_F(WithHome, PairingKeyFile) {
    // Dashed capitals and 12 lower-case digits share one file.
    EXPECT_EQ(clock_pairing_key_path("A4-CF-12-0B-3C-5D"), data_dir() / kKeyFile);
    EXPECT_EQ(clock_pairing_key_path("a4cf120b3c5d"), data_dir() / kKeyFile);
    // Text that is no MAC gives no path at all, so no file with an odd name can result from it.
    EXPECT_FALSE(clock_pairing_key_path("not a mac"));
    // Well formed, yet refused as an identity.
    EXPECT_FALSE(clock_pairing_key_path("00:00:00:00:00:00"));

    // The first load creates the key; the later calls in this test must find this same one.
    auto key = load_clock_pairing_key("A4-CF-12-0B-3C-5D");
    ASSERT_TRUE(key) << key.error().text();
    // 64 hexadecimal digits stand for 32 bytes.
    EXPECT_EQ(key->size(), 64u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
    // A line end here would make the key unusable, since the readers accept exactly 64 digits and
    // nothing after them.
    EXPECT_EQ(testing::read_file(data_dir() / kKeyFile), *key);  // no line end
    struct stat st{};
    ASSERT_EQ(::stat((data_dir() / kKeyFile).c_str(), &st), 0);
    // The mask also covers the set-id and sticky bits, so the mode must be exactly read and write
    // for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A different spelling of the same MAC must return the stored key and not generate a second
    // one.
    EXPECT_EQ(load_clock_pairing_key("a4cf120b3c5d").value(), *key);  // never rewritten
    EXPECT_EQ(read_clock_pairing_key(kMac), *key);
    // What is generated here must also be acceptable to the link that uses it.
    EXPECT_TRUE(transport::lan::parse_clock_pairing_key(*key));
    // Nothing else was left in the data directory.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data_dir())) names.push_back(e.path().filename().string());
    // A helper file left behind by the writing step would appear as a second name.
    EXPECT_EQ(names, std::vector<std::string>{kKeyFile});

    EXPECT_EQ(load_clock_pairing_key("nope").error().text(), "Clock identity unavailable");
}

TEST_F(WithHome, StoredTextThatIsNoKey) {
    const std::string good(64, 'a');
    struct Case {
        const char* name;
        std::string content;
    };
    // Each row is close to a valid key, to show that nothing is trimmed, converted to lower case
    // or padded. An empty file is treated as a bad key, not as a missing one.
    const Case cases[] = {
        {"line end", good + "\n"},
        {"capitals", std::string(64, 'A')},
        {"63", std::string(63, 'a')},
        {"not hex", std::string(63, 'a') + "g"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(data_dir() / kKeyFile, c.content);
        EXPECT_FALSE(read_clock_pairing_key(kMac));
        // The link's own parser must agree with the file reader on what a key is.
        EXPECT_FALSE(transport::lan::parse_clock_pairing_key(c.content));
        auto loaded = load_clock_pairing_key(kMac);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().text(), "The local clock key could not be read");
        // Loading creates a key only where there is none. A file with unusable content is reported
        // and keeps its bytes, never overwritten with a new key.
        EXPECT_EQ(testing::read_file(data_dir() / kKeyFile), c.content);  // left alone
    }
    // A link is no key, even to a good one.
    fs::remove(data_dir() / kKeyFile);
    // The text behind the link is a valid key, so the refusal can only be due to the link.
    testing::write_file(data_dir() / "elsewhere", good);
    fs::create_symlink(data_dir() / "elsewhere", data_dir() / kKeyFile);
    EXPECT_FALSE(read_clock_pairing_key(kMac));
    EXPECT_EQ(load_clock_pairing_key(kMac).error().text(), "The local clock key could not be read");
}

TEST_F(WithHome, NoDataDirectoryNoKey) {
    // Undoes what SetUp created.
    fs::remove_all(data_dir());
    // The text speaks of saving, not reading: a missing file leads on to creation, and it is the
    // creation that fails here.
    EXPECT_EQ(load_clock_pairing_key(kMac).error().text(), "Could not save the local clock key");
    // The failed attempt must not bring the directory back.
    EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(WithHome, RacingCreatorsAgreeOnOneKey) {
    constexpr int kThreads = 16;
    // Filled with an error beforehand, so a thread that never stored its result would fail the
    // check below.
    std::vector<Result<std::string>> results(kThreads, make_error("not run"));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Each thread announces itself and then waits until all 16 have arrived, so the loads
            // overlap. Without this the first thread could finish before the last one started, and
            // nothing would race.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            // Each thread writes only its own element of a vector that does not grow, so no lock
            // is needed. The index is captured by value because the loop goes on changing it.
            results[static_cast<std::size_t>(i)] = load_clock_pairing_key(kMac);
        });
    }
    // All writes must be finished before the results are read.
    for (auto& t : threads) t.join();
    std::set<std::string> keys;
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error().text();
        keys.insert(*r);
    }
    // A thread that loses the race must return the winner's key, not the one it generated itself.
    EXPECT_EQ(keys.size(), 1u);
    // Rules out that all threads agreed on a key which was then replaced on disk.
    EXPECT_EQ(testing::read_file(data_dir() / kKeyFile), *keys.begin());
}

// --- the intercom command and the host state -----------------------------

struct IntercomCommand : ::testing::Test {
    // This rig has a LAN side of its own, which lets the USB test show that nothing was sent
    // there.
    transport::testing::ClockRig usb;
    sim::IntercomSim lan_clock;
    // The lambda runs once for each test and yields a finished context. Loopback must be allowed
    // because the simulated clock runs on this machine.
    transport::ClockLinkContext lan_ctx = [] {
        auto c = transport::make_clock_link_context();
        c.lan_address_policy.allow_loopback = true;
        return c;
    }();

    // The last value selects the transport: WebSocket when true, plain HTTP by default.
    LocalTalkLanTarget lan(bool ws = false) {
        return {lan_clock.base_url(), lan_clock.pairing_key(), lan_clock.challenge(), ws};
    }
    LocalTalkUsbTarget usb_target() { return {usb.usb->port_path()}; }
};

TEST_F(IntercomCommand, UsbGoesWithModeUsbOnly) {
    const Json command{{"action", "local_talk_host"}, {"state", "ready"}};
    auto sent = send_clock_intercom_command(command, usb_target(), usb.ctx());
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_TRUE(sent->ok);
    EXPECT_EQ(sent->via, "usb");
    // Comparing the whole list shows that the command arrived once and unchanged.
    EXPECT_EQ(usb.mcp_requests(), std::vector<nlohmann::json>{command});

    // The clock answering "ok" other than true.
    auto sw = usb.usb->switches();
    // Only the JSON value true is an acceptance. The text "true" and a missing "ok" are refusals,
    // just like false.
    for (const char* payload : {R"({"ok":false})", R"({"ok":"true"})", R"({"state":"x"})"}) {
        SCOPED_TRACE(payload);
        sw.mcp_ack_payload = payload;
        // The switches were copied out above, so the changed copy has to be handed back before the
        // next command.
        usb.usb->set_switches(sw);
        auto refused = send_clock_intercom_command(command, usb_target(), usb.ctx());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "The clock rejected the intercom command");
    }

    // A port that is not there: the USB failure, no LAN attempt.
    const std::size_t lan_requests = usb.lan.http.requests().size();
    auto missing = send_clock_intercom_command(command, LocalTalkUsbTarget{"/dev/ttyNOPE"}, usb.ctx());
    ASSERT_FALSE(missing);
    // The clock never answered, so the text must not claim that it rejected anything.
    EXPECT_NE(missing.error().text(), "The clock rejected the intercom command");
    EXPECT_EQ(usb.lan.http.requests().size(), lan_requests);
}

TEST_F(IntercomCommand, LanAnswerOverBothModes) {
    const Json command{{"action", "local_talk_host"}, {"state", "model_unavailable"}};
    // Both transports must give the same result; only the simulator's record tells them apart.
    for (bool ws : {false, true}) {
        SCOPED_TRACE(ws ? "ws" : "http");
        auto sent = send_clock_intercom_command(command, lan(ws), lan_ctx);
        ASSERT_TRUE(sent) << sent.error().text();
        EXPECT_TRUE(sent->ok);
        EXPECT_EQ(sent->via, "lan");
        EXPECT_EQ(sent->detail, "Clock intercom command accepted");
        EXPECT_TRUE(sent->data.is_object());
        EXPECT_EQ(lan_clock.records().back().command, command);
        EXPECT_EQ(lan_clock.records().back().transport, ws ? "ws" : "http");
    }
    // Replaces the whole answer, and stays in place to the end of the test.
    lan_clock.set_answer_hook([](const nlohmann::json&, nlohmann::json& answer) { answer = {{"ok", false}}; });
    auto refused = send_clock_intercom_command(command, lan(true), lan_ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "The clock rejected the intercom command");
    // A key the link refuses: its own text.
    auto bad = lan();
    // The right length but in capitals, which the key format does not allow.
    bad.pairing_key = std::string(64, 'A');
    // The hook would still make the clock refuse. Getting the key's text instead shows that the
    // key is checked before the clock's answer can matter.
    EXPECT_EQ(send_clock_intercom_command(command, bad, lan_ctx).error().text(), "Invalid clock LAN pairing key");
}

// Adds a hand-driven clock and an empty credential store to the two routes. The slot and the probe
// cache belong to the fixture, so they carry over from one report to the next within a test.
struct HostState : IntercomCommand {
    state::LocalTalkStatusSlot slot;
    state::LocalModelProbeCache cache;
    // Fixed once for each test. Time moves only through the offset, so limits of seconds are
    // tested without waiting.
    Clock::time_point t0 = Clock::now();
    Clock::duration offset{};
    platform::FakeCredentialStore store;
    testing::ScopedTools<const platform::CredentialStore*> store_installed{&store};

    // The context holds pointers to the slot, the cache and the link, so contexts built one after
    // another share the same memory of past reports. The link passed in must outlive the context.
    LocalTalkStatusContext ctx(const transport::ClockLinkContext& link) {
        LocalTalkStatusContext c;
        c.slot = &slot;
        c.probe_cache = &cache;
        c.link = &link;
        // Reads the offset at call time, so a context that already exists follows later changes of
        // the time.
        c.now = [this] { return t0 + offset; };
        c.local_model_limits = {.connect_ms = 5'000, .model_list_ms = 15'000, .capability_ms = 15'000};
        return c;
    }
    // Sets the time counted from the start of the test; calls do not add up.
    void at(std::chrono::milliseconds ms) { offset = ms; }
    std::vector<std::string> states_sent() const {
        std::vector<std::string> out;
        for (const auto& r : lan_clock.records()) out.push_back(r.command.value("state", ""));
        return out;
    }
};

TEST_F(HostState, SameKeyWithinThreeSecondsIsSkipped) {
    settings::DesktopSettings s;
    s.ai_service = settings::AiService::vantrel;
    // The blanks around the token do not keep the service from being ready.
    s.cloud_api_token = " tok ";
    const auto c = ctx(lan_ctx);
    auto first = local_talk_status(c, lan(), "172.31.0.5|abc", s);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(first->sent);
    EXPECT_EQ(first->state, "ready");

    at(std::chrono::milliseconds(2900));
    auto second = local_talk_status(c, lan(), "172.31.0.5|abc", s);
    ASSERT_TRUE(second);
    // A skipped report is a success with "sent" false, not an error.
    EXPECT_FALSE(second->sent);
    // Another key text goes out at once.
    at(std::chrono::milliseconds(2950));
    // Just 50 ms later, but under another key, so the guard does not apply.
    EXPECT_TRUE(local_talk_status(c, lan(), "172.31.0.5|def", s)->sent);
    at(std::chrono::milliseconds(2950 + 3000));
    // The last report went out at 2950 ms. Exactly 3000 ms later the guard no longer holds, so the
    // limit itself already counts as over.
    EXPECT_TRUE(local_talk_status(c, lan(), "172.31.0.5|def", s)->sent);
    // Four calls but three commands: the skipped one never reached the clock.
    EXPECT_EQ(lan_clock.records().size(), 3u);
    EXPECT_EQ(lan_clock.records()[0].command, (Json{{"action", "local_talk_host"}, {"state", "ready"}}));
}

TEST_F(HostState, StateOfEachService) {
    struct Case {
        const char* name;
        std::function<void(settings::DesktopSettings&)> change;
        const char* state;
    };
    const Case cases[] = {
        {"vantrel with token", [](auto& s) { s.ai_service = settings::AiService::vantrel; s.cloud_api_token = "t"; },
         "ready"},
        {"vantrel blank token",
         [](auto& s) { s.ai_service = settings::AiService::vantrel; s.cloud_api_token = " \t"; }, "model_unavailable"},
        {"openai without key", [](auto& s) { s.ai_service = settings::AiService::openai; }, "model_unavailable"},
        {"other", [](auto& s) { s.ai_service = settings::AiService::other; }, "model_unavailable"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings::DesktopSettings s;
        c.change(s);
        // Time stands still in this test, so each row needs its own key, or the guard would skip
        // it after the first.
        auto r = local_talk_status(ctx(lan_ctx), lan(), "k" + std::to_string(n++), s);
        ASSERT_TRUE(r) << r.error().text();
        // A blank token counts as no token. The OpenAI row runs while the credential store is
        // still empty.
        EXPECT_EQ(r->state, c.state);
    }
    // Stored only after the table, so the same service now turns from "model_unavailable" to
    // "ready".
    store.put(std::string(kOpenAiKeyService), std::string(kOpenAiKeyAccount), "sk-1");
    settings::DesktopSettings s;
    s.ai_service = settings::AiService::openai;
    EXPECT_EQ(local_talk_status(ctx(lan_ctx), lan(), "openai", s)->state, "ready");
}

TEST_F(HostState, RefusalFillsTheSlot) {
    settings::DesktopSettings s;
    // Whatever state is reported, the clock refuses it, so the default settings will do.
    lan_clock.set_answer_hook([](const nlohmann::json&, nlohmann::json& answer) { answer = {{"ok", false}}; });
    auto refused = local_talk_status(ctx(lan_ctx), lan(), "k", s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "The clock rejected the intercom command");
    // The slot is filled although the report failed, so the guard counts attempts and not only
    // accepted reports.
    auto mark = slot.get();
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->key, "k");
    // The mark takes its time from the context's clock, not from the system.
    EXPECT_EQ(mark->at, t0);
    // So the next report waits.
    at(std::chrono::milliseconds(1000));
    // This context is a new one; it knows of the earlier attempt only through the shared slot.
    EXPECT_FALSE(local_talk_status(ctx(lan_ctx), lan(), "k", s)->sent);
}

TEST_F(HostState, OverUsb) {
    settings::DesktopSettings s;
    auto r = local_talk_status(ctx(usb.ctx()), usb_target(), usb.usb->port_path(), s);
    ASSERT_TRUE(r) << r.error().text();
    // The default settings with an empty credential store report "model_unavailable", and the rig
    // received that one command.
    EXPECT_EQ(usb.mcp_requests(), (std::vector<nlohmann::json>{
                                       {{"action", "local_talk_host"}, {"state", "model_unavailable"}}}));
}

TEST_F(HostState, LocalModelProbeIsCachedForTenSeconds) {
    sim::ChatSim ollama;
    ollama.add_model("llama3:8b");
    settings::DesktopSettings s;
    s.ai_service = settings::AiService::local;
    s.ollama_base_url = ollama.base_url();
    s.ollama_model = "llama3:8b";
    s.asr_locale = "en-US";

    // Speech unauthorized: no model request, "model_unavailable", cached.
    platform::FakeSpeechRecognizerConfig speech;
    // Local talk needs speech recognition as well as a model, so a denied permission is enough to
    // make the host unavailable.
    speech.status = platform::kSpeechAuthDenied;
    platform::install_fake_speech_recognizer(speech);
    const auto c = ctx(lan_ctx);
    // Each report in this test uses a key of its own. The later ones are only 100 ms apart, and
    // with a repeated key the three-second guard would skip them.
    EXPECT_EQ(local_talk_status(c, lan(), "a", s)->state, "model_unavailable");
    // Permission is checked first; when it is denied the model server is not contacted at all.
    EXPECT_TRUE(ollama.requests().empty());

    // Authorized now, but the outcome is cached until 10 s have passed.
    platform::install_fake_speech_recognizer({});
    at(std::chrono::milliseconds(9900));
    // At 9900 ms the old outcome still applies, although the permission is now there. Negative
    // outcomes are cached as well.
    EXPECT_EQ(local_talk_status(c, lan(), "b", s)->state, "model_unavailable");
    EXPECT_TRUE(ollama.requests().empty());
    // Exactly ten seconds after the first probe, which is already enough for a new one.
    at(std::chrono::milliseconds(10000));
    EXPECT_EQ(local_talk_status(c, lan(), "c", s)->state, "ready");
    EXPECT_FALSE(ollama.requests().empty());
    const auto probed = cache.get();
    ASSERT_TRUE(probed);
    // The probe key joins the server address, the wanted model and the recognition locale, so a
    // change to any of the three gives a different key.
    EXPECT_EQ(probed->key, ollama.base_url() + "|llama3:8b|en-US");
    ASSERT_TRUE(probed->target);
    EXPECT_EQ(probed->target->second, "llama3:8b");

    // Another probe key probes again at once.
    const std::size_t before = ollama.requests().size();
    // Clearing the model changes the probe key, so the fresh outcome from 100 ms earlier must not
    // be used.
    s.ollama_model = "";  // nothing wanted: the only listed model
    at(std::chrono::milliseconds(10100));
    EXPECT_EQ(local_talk_status(c, lan(), "d", s)->state, "ready");
    // The result is "ready" either way; only the additional requests prove that a new probe took
    // place.
    EXPECT_GT(ollama.requests().size(), before);
    platform::uninstall_fake_speech_recognizer();
    // All four reports reached the clock. The cache spares the probe, never the command itself.
    EXPECT_EQ(states_sent(), (std::vector<std::string>{"model_unavailable", "model_unavailable", "ready", "ready"}));
}

}  // namespace
}  // namespace vantrel::assistant
