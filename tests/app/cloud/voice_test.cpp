// The cloud device, realtime and remote agent commands against the fake
// cloud (over TLS where the command needs HTTPS) and the clock simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/app_fixture.hpp"
#include "platform/audio_player.hpp"
#include "platform/events.hpp"
#include "platform/local_playback.hpp"
#include "platform/tls_trust.hpp"
#include "settings/settings_store.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/serial_sim.hpp"
#include "sim/tls_front.hpp"
#include "support/encoded_audio.hpp"
#include "support/eventually.hpp"
#include "support/fake_player.hpp"
#include "support/scoped_tools.hpp"
#include "support/usb_folder.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using util::Json;
using settings::DesktopSettings;

// Starts a test signed in: the fake cloud knows account u1 with 40 credits and the session tok,
// and the settings hold that token and the cloud's plain HTTP address. Tests then script replies
// with reply(), run commands through call_json() or call_error(), and compare what the cloud
// recorded with what the settings hold.
struct CloudClockFixture : testing::AppFixture {
    // Destroyed before the runtime, so no request is still held by them.
    sim::CloudSim cloud;
    // Null until use_tls() runs, so a test that skips that call talks plain HTTP. Declared after
    // cloud because it forwards to the cloud's port and has to go away first.
    std::unique_ptr<sim::TlsFront> tls;
    testing::ScopedTools<platform::TlsTrustSettings> trust;

    CloudClockFixture() {
        cloud.add_account({"u1", "ann@x", "pw", "Ann", 40, Json::array()});
        cloud.add_session("tok", "ann@x");
        change([&](DesktopSettings& s) {
            s.cloud_base_url = cloud.base_url();
            s.cloud_api_token = "tok";
        });
        // Drops the events left by the setup above, so a test that looks at events starts from an
        // empty list.
        view.clear_events();
    }

    // The fake cloud behind HTTPS, trusted through the test authority.
    void use_tls() {
        // The front has to exist first: its authority file feeds the trust settings and its
        // address becomes the new base URL.
        tls = std::make_unique<sim::TlsFront>(cloud.port());
        trust.set({tls->ca_file().string()});
        change([&](DesktopSettings& s) { s.cloud_base_url = tls->base_url(); });
    }
    // Edits a copy of the current settings and saves it whole, so fields that fn leaves alone keep
    // their values. A failed save is recorded as a fatal failure, but ASSERT_TRUE returns from
    // this helper only and the calling test runs on.
    void change(const std::function<void(DesktopSettings&)>& fn) {
        auto s = settings::settings_snapshot(state->settings);
        fn(s);
        ASSERT_TRUE(settings::save_desktop_settings_record(state->settings, s));
    }
    // Writes the device state directly, so a test can pretend that a clock is connected, or
    // reached another way, without waiting for detection.
    void clock_state(const std::function<void(transport::DeviceState&)>& fn) {
        auto d = state->device_state.snapshot();
        fn(d);
        state->device_state.replace(d);
    }
    // Sets a fixed JSON answer for one route. Status and body are captured by value, so the answer
    // outlives the caller's variables, and a later call for the same route takes over, which lets
    // one test step through several replies.
    void reply(const std::string& method, const std::string& path, int status, Json body) {
        cloud.set_handler(method, path, [status, body](const sim::CloudRequestRecord&) {
            return sim::CloudReply{status, "application/json", body.dump(), {}};
        });
    }
    // For commands expected to succeed. A failure is reported with its error text and yields a
    // null value, so the test goes on to its remaining checks.
    Json call_json(const std::string& name, const Json& args = Json::object()) {
        auto r = call(name, args);
        EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().text());
        return r ? Json::parse(*r) : Json();
    }
    // For commands expected to fail. Unexpected success gives an empty string, so the caller's
    // comparison with the expected message fails as well.
    std::string call_error(const std::string& name, const Json& args = Json::object()) {
        auto r = call(name, args);
        EXPECT_FALSE(r) << name;
        return r ? std::string() : r.error().text();
    }
};

// --- Binding the USB clock

struct BindFixture : CloudClockFixture {
    testing::UsbFolder folder;
    std::unique_ptr<sim::SerialClockSim> clock;
    std::string port;

    // Gives the simulator and the app's device state the same variant and version, then scripts a
    // successful bind. The two must agree, because the commands read the state while the
    // provisioning frame goes to the simulator through the linked port.
    void connect(const std::string& variant, const std::string& version) {
        auto model = sim::make_clock_model();
        model->fw_variant = variant;
        model->fw_version = version;
        clock = std::make_unique<sim::SerialClockSim>(model);
        port = folder.link("ttyACM0", clock->port_path());
        clock_state([&](transport::DeviceState& d) {
            d.connected = true;
            d.via = transport::DeviceVia::usb;
            d.usb_port = port;
            d.fw_variant = variant;
            d.fw_version = version;
            d.device_mac = "a4:cf:12:0b:9e:01";
            d.avatar_id = "duck";
            // The spaces around the name are deliberate: the bind request must carry the trimmed
            // nickname "Quackers".
            d.avatar_name = " Quackers ";
        });
        // The reply spells the MAC without separators and offers 90 credits, a value different
        // from the account's 40, so a test can tell which of the two a balance came from.
        reply("POST", "/api/v1/devices/bind-direct", 200,
              {{"device", {{"id", "d9"}, {"device_mac", "a4cf120b9e01"}}},
               {"device_token", "dtok-1"},
               {"bonus_awarded", 50},
               {"credits_balance", 90}});
    }
};

TEST(CloudBind, ParloClockOverUsbIsBoundAndProvisioned) {
    BindFixture f;
    f.use_tls();
    f.connect("parlo-clock", "1.0.4");
    Json detected = f.call_json("cloud_detect_connected_mac");
    EXPECT_EQ(detected.dump(), R"({"mac":"a4:cf:12:0b:9e:01","source":"device_snapshot"})");

    // The expected MAC is matched by its digits, not its spelling: upper case with dashes here
    // still equals the lower case, colon separated address in the device state.
    Json bound = f.call_json("cloud_bind_connected_clock", {{"expectedDeviceMac", "A4-CF-12-0B-9E-01"}});
    EXPECT_EQ(bound["ok"], true);
    EXPECT_EQ(bound["device"]["id"], "d9");
    EXPECT_EQ(bound["credits_balance"], 90);
    // The amount in the message comes from bonus_awarded in the reply, which is 50.
    EXPECT_EQ(bound["message"], "Clock bound! First-bind bonus +50 credits awarded.");

    auto sent = f.cloud.requests("POST", "/api/v1/devices/bind-direct");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
    // The whole body is compared, so an extra or missing member fails too. The MAC goes out as the
    // device state spells it, not as the caller wrote it, and the avatar duck yields the role
    // preset geek.
    EXPECT_EQ(sent[0].parsed_body(), (Json{{"device_mac", "a4:cf:12:0b:9e:01"},
                                           {"sku", "orb-4-smart-clock"},
                                           {"fw_variant", "parlo-clock"},
                                           {"fw_version", "1.0.4"},
                                           {"nickname", "Quackers"},
                                           {"avatar_id", "duck"},
                                           {"role_preset", "geek"}}));
    {
        // The simulator shares this model, so it is read under its mutex. The block ends the lock
        // before the received lines are fetched below.
        std::lock_guard lock(f.clock->model()->mutex);
        EXPECT_EQ(f.clock->model()->cloud_base_url, f.tls->base_url());
        EXPECT_EQ(f.clock->model()->device_token, "dtok-1");
    }
    // The record carried the MAC in upper case.
    bool saw_frame = false;
    // Looks for the provisioning frame among the lines the clock received. The payload is the
    // base64 text between the marker and the next '@', a character outside the base64 alphabet, so
    // the cut cannot fall inside the data.
    for (const auto& line : f.clock->received_lines()) {
        const std::string marker = "@@HIL:ACTION:CLOUD_CONFIG:";
        auto at = line.find(marker);
        if (at == std::string::npos) continue;
        std::string b64 = line.substr(at + marker.size());
        b64 = b64.substr(0, b64.find('@'));
        auto decoded = util::base64_decode(b64);
        ASSERT_TRUE(decoded.has_value());
        Json payload = Json::parse(std::string(decoded->begin(), decoded->end()));
        EXPECT_EQ(payload["device_mac"], "A4:CF:12:0B:9E:01");
        saw_frame = true;
    }
    // Without this check the loop would pass silently if no provisioning frame had been received.
    EXPECT_TRUE(saw_frame);
    // The bind reply said 90, but the account refresh that follows brings back the 40 credits the
    // fake account really has.
    EXPECT_EQ(settings::settings_snapshot(f.state->settings).cloud_credits_balance, 40);  // refreshed afterwards
}

TEST(CloudBind, RefusalsBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        const char* variant;
        const char* version;
        bool tls;
        Json args;
        const char* error;
    };
    // The two version cases bracket the accepted form: plain 1.0.4 binds in the test above, while
    // the same number with a "-beta" suffix or a leading "v" is refused.
    const Case cases[] = {
        {"pre-release firmware", "parlo-clock", "1.0.4-beta", true, Json::object(),
         "Connect your updated Parlo clock over USB to enable cloud intercom."},
        {"not a version", "parlo-clock", "v1.0.4", true, Json::object(),
         "Connect your updated Parlo clock over USB to enable cloud intercom."},
        {"http base", "parlo-clock", "1.0.4", false, Json::object(), "Clock cloud intercom requires an HTTPS service URL."},
        {"empty expected MAC", "parlo-clock", "1.1.0", true, {{"expectedDeviceMac", ""}},
         "The connected clock changed. Check the device and try again."},
        {"another clock", "parlo-clock", "1.1.0", true, {{"expectedDeviceMac", "a4:cf:12:0b:9e:02"}},
         "The connected clock changed. Check the device and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case keeps the request count and the clock's received lines free of
        // what earlier cases did.
        BindFixture f;
        if (c.tls) f.use_tls();
        f.connect(c.variant, c.version);
        EXPECT_EQ(f.call_error("cloud_bind_connected_clock", c.args), c.error);
        // The refusal has to come before the bind request; otherwise the cloud would hold a
        // binding that the clock knows nothing about.
        EXPECT_EQ(f.cloud.count("POST", "/api/v1/devices/bind-direct"), 0u);
        EXPECT_TRUE(f.clock->received_lines().empty() ||
                    f.clock->received_lines().end() ==
                        std::find_if(f.clock->received_lines().begin(), f.clock->received_lines().end(),
                                     [](const std::string& l) { return l.find("CLOUD_CONFIG") != std::string::npos; }));
    }
}

// Stays on the plain HTTP address on purpose: the same address is refused for parlo-clock, but
// this variant binds and gets its device token in the result instead of over the serial line.
TEST(CloudBind, AnotherEditionNeedsNoHttpsAndWritesNothingToTheClock) {
    BindFixture f;
    f.connect("tabberly", "");
    f.change([](DesktopSettings& s) { s.language = "zh-TW"; });
    Json bound = f.call_json("cloud_bind_connected_clock", {{"nickname", " Desk "}});
    EXPECT_EQ(bound["device_token"], "dtok-1");
    EXPECT_EQ(f.cloud.requests("POST", "/api/v1/devices/bind-direct").at(0).parsed_body()["fw_version"], "2.4.0");
    EXPECT_EQ(f.cloud.requests("POST", "/api/v1/devices/bind-direct").at(0).parsed_body()["nickname"], "Desk");
    for (const auto& line : f.clock->received_lines()) EXPECT_EQ(line.find("CLOUD_CONFIG"), std::string::npos);

    // The clock still counts as connected, but no longer over USB. Binding must then refuse, in
    // the language set above, and detection must report no MAC.
    f.clock_state([](transport::DeviceState& d) { d.via = transport::DeviceVia::http; });
    EXPECT_EQ(f.call_error("cloud_bind_connected_clock"), "請用 USB-C 資料線連接鬧鐘後再綁定。");
    EXPECT_EQ(f.call_json("cloud_detect_connected_mac").dump(), R"({"mac":null,"source":"not_found"})");
}

// A cloud that answers 200 with "ok": false refused the bind: its message is
// the failure, and nothing reaches the clock or the settings.
TEST(CloudBind, ARefusalInA200IsTheCloudsMessage) {
    for (const char* variant : {"parlo-clock", "tabberly"}) {
        SCOPED_TRACE(variant);
        BindFixture f;
        f.use_tls();
        // Comparing with a std::string compares the text; two const char pointers would compare
        // addresses.
        f.connect(variant, variant == std::string("tabberly") ? "2.4.1" : "1.0.4");
        // 7 differs from both the reply's 90 and the account's 40, so either one leaking into the
        // settings would show.
        f.change([](DesktopSettings& s) { s.cloud_credits_balance = 7; });
        f.reply("POST", "/api/v1/devices/bind-direct", 200,
                {{"ok", false}, {"message", "This clock belongs to another account"}, {"credits_balance", 90}});
        EXPECT_EQ(f.call_error("cloud_bind_connected_clock"), "HTTP 200: This clock belongs to another account");
        EXPECT_EQ(settings::settings_snapshot(f.state->settings).cloud_credits_balance, 7);
        std::lock_guard lock(f.clock->model()->mutex);
        // The simulator's action log covers more than provisioning: a refused bind must cause no
        // action on the clock at all.
        EXPECT_TRUE(f.clock->model()->action_log.empty());
    }
}

// The balance of the bind reply is stored only when it is positive; the
// account refresh after the bind fails here, so what the settings hold is
// the bind's doing alone.
TEST(CloudBind, OnlyAPositiveBalanceOfTheReplyIsStored) {
    struct Case {
        const char* name;
        Json reply_balance;  // members added to the reply
        std::int64_t stored;
        bool announced;
    };
    // Starting from a stored 7, a reply with 0 or with no balance leaves 7 in place, while 1 is
    // stored. The last case shows that "balance" is accepted as another name for credits_balance.
    const Case cases[] = {
        {"balance 0", {{"credits_balance", 0}}, 7, false},
        {"no balance", Json::object(), 7, false},
        {"credits_balance 1", {{"credits_balance", 1}}, 1, true},
        {"balance 1", {{"balance", 1}}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BindFixture f;
        f.connect("tabberly", "2.4.1");
        f.change([](DesktopSettings& s) { s.cloud_credits_balance = 7; });
        Json reply{{"device", {{"id", "d9"}, {"device_mac", "a4cf120b9e01"}}}, {"device_token", "dtok-1"}};
        reply.update(c.reply_balance);
        f.reply("POST", "/api/v1/devices/bind-direct", 200, reply);
        // Without this fault a successful refresh would store the account's 40 and hide what the
        // bind itself did.
        f.cloud.set_fault("GET", "/api/auth/me", {.status = 500});
        // Saving the 7 above may raise settings events; clearing here leaves those of the bind to
        // be counted.
        f.view.clear_events();

        Json bound = f.call_json("cloud_bind_connected_clock");
        // The command's result and the settings differ when no positive balance arrives: the
        // result says 0 while the settings keep 7.
        EXPECT_EQ(bound["credits_balance"], c.stored == 7 ? 0 : c.stored);
        // Checks for at least one request rather than exactly one, so a repeated attempt after the
        // 500 does not fail the test.
        EXPECT_GE(f.cloud.count("GET", "/api/auth/me"), 1u);  // the refresh was tried
        EXPECT_EQ(settings::settings_snapshot(f.state->settings).cloud_credits_balance, c.stored);
        std::size_t announced = 0;
        for (const auto& e : f.view.events()) announced += e.name == platform::kEventSettings ? 1 : 0;
        EXPECT_EQ(announced, c.announced ? 1u : 0u);
    }
}

// --- Realtime

TEST(CloudRealtime, SessionTicketCommandStoresTheNewBalance) {
    CloudClockFixture f;
    f.use_tls();
    auto store = settings::character_store_snapshot(f.state->characters);
    store.active_avatar_id = "duck";
    f.state->characters.replace(store);
    // Both providers have stray spaces. "auto" in any letter case means no choice and is left out
    // of the request, while " p1 " is sent as "p1".
    f.change([](DesktopSettings& s) {
        s.cloud_tts_provider = " AuTo ";
        s.cloud_asr_provider = " p1 ";
    });
    f.reply("POST", "/api/v1/realtime/session", 200, {{"ticket", "t 1"}, {"credits_balance", 77}});
    Json t = f.call_json("create_realtime_session_cmd");
    // The socket address follows the HTTPS base, so https becomes wss on the same port, and the
    // space in ticket "t 1" is escaped as %20.
    EXPECT_EQ(t["ws_url"], "wss://127.0.0.1:" + std::to_string(f.tls->port()) + "/api/v1/realtime/ws?ticket=t%201");
    EXPECT_EQ(t["credits_balance"], 77);
    Json body = f.cloud.requests("POST", "/api/v1/realtime/session").at(0).parsed_body();
    EXPECT_FALSE(body.contains("tts_provider"));
    EXPECT_EQ(body["asr_provider"], "p1");
    EXPECT_EQ(body["role_preset"], "geek");
    EXPECT_EQ(settings::settings_snapshot(f.state->settings).cloud_credits_balance, 77);

    // Switching to nova, a local companion, must make the command refuse before it contacts the
    // cloud. The recorded requests are cleared first so that the empty list proves it.
    store.active_avatar_id = "nova";
    f.state->characters.replace(store);
    f.cloud.clear_requests();
    EXPECT_EQ(f.call_error("create_realtime_session_cmd"), "The local companion uses USB or your local network");
    EXPECT_TRUE(f.cloud.requests().empty());
}

TEST(CloudRealtime, RtcStartFallsBackAndStopEndsTheFallback) {
    CloudClockFixture f;
    // The failed start makes the command ask for an ordinary realtime session instead, and the
    // result is marked degraded.
    f.reply("POST", "/api/v1/realtime/agora/start", 503, {{"message", "busy"}});
    f.reply("POST", "/api/v1/realtime/session", 200, {{"ticket", "0123456789abc"}, {"credits_balance", 12}});
    Json t = f.call_json("start_agora_rtc_agent_cmd", {{"mode", " "}});
    // The fallback has no agent session of its own, so an id is built from "edge-do-" and the
    // first ten characters of the ticket: 0123456789abc gives edge-do-0123456789.
    EXPECT_EQ(t["session_id"], "edge-do-0123456789");
    EXPECT_EQ(t["status"], "degraded");
    EXPECT_EQ(t["credits_remaining"], 12);
    // A mode of blanks counts as none and is replaced by the default. The device id was not given
    // and gets its default too.
    EXPECT_EQ(f.cloud.requests("POST", "/api/v1/realtime/agora/start").at(0).parsed_body()["mode"],
              "cloud_sandbox_agent");
    EXPECT_EQ(f.cloud.requests("POST", "/api/v1/realtime/agora/start").at(0).parsed_body()["device_id"],
              "desktop-companion");
    EXPECT_EQ(settings::settings_snapshot(f.state->settings).cloud_credits_balance, 12);

    // The cloud answers 404 to the stop, yet stopping a fallback session must still report success
    // to the caller.
    f.reply("POST", "/api/v1/realtime/agora/stop", 404, {{"message", "gone"}});
    Json stopped = f.call_json("stop_agora_rtc_agent_cmd", {{"sessionId", t["session_id"]}});
    EXPECT_EQ(stopped["status"], "stopped");

    f.change([](DesktopSettings& s) {
        s.cloud_api_token = "";
        s.language = "zh-TW";
    });
    EXPECT_EQ(f.call_error("start_agora_rtc_agent_cmd", {{"mode", "m"}}),
              "請先登入 Vantrel 雲端帳號再啟用 Agora / TEN 即時語音通道");
}

// --- Remote agents

using testing::eventually;
using testing::FakePlayer;

// Builds forty bytes that begin like a WAV file and end in tag, so clips with different tags
// differ in content. The size field needs its explicit length of 4, because it contains zero bytes
// that would otherwise end the string early.
std::string wav_b64(char tag) {
    std::string w = "RIFF";
    w += std::string("\x24\x00\x00\x00", 4);
    w += "WAVEfmt ";
    w += std::string(23, '\0');
    w += tag;
    return util::base64_encode(w);
}

// The played file of one log line ("-v 0.800 <path>").
std::filesystem::path played_path(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

struct AgentFixture : CloudClockFixture {
    AgentFixture() {
        auto config = state->device_config.snapshot();
        // 80 percent is what the player must later receive as "-v 0.800".
        config.audio.volume_pct = 80;
        state->device_config.store(config);
    }
    // Scripts a run with n clips tagged a, b, c and so on, and a remaining balance of 33. The
    // segments carry no speaker, so a speaker in the result was filled in by the command.
    void segments(int n) {
        Json list = Json::array();
        for (int i = 0; i < n; ++i)
            list.push_back({{"text", "line " + std::to_string(i)}, {"audio_base64", wav_b64(static_cast<char>('a' + i))}});
        reply("POST", "/api/v1/remote-agent/run", 200, {{"data", {{"segments", list}}}, {"credits_remaining", 33}});
    }
};

TEST(RemoteAgentCommands, TwoClipsPlayInOrderAndLeaveNoFile) {
    AgentFixture f;
    FakePlayer player;
    f.segments(2);
    Json r = f.call_json("run_cloud_remote_agent_cmd",
                         {{"mode", "dual_host_podcast"}, {"prompt", " hi "}, {"voiceA", "AUTO"}, {"voiceB", " "}});
    EXPECT_EQ(r["audio_segments_queued"], 2);
    EXPECT_EQ(r["has_audio"], true);
    EXPECT_EQ(r["segments"][1]["speaker"], "Dr.Quack");
    EXPECT_EQ(r["credits_remaining"], 33);
    EXPECT_EQ(settings::settings_snapshot(f.state->settings).cloud_credits_balance, 33);
    Json body = f.cloud.requests("POST", "/api/v1/remote-agent/run").at(0).parsed_body();
    // "AUTO" and a blank voice both mean no preference and are left out of the request. The prompt
    // is trimmed, and output mode, device and language get their defaults.
    EXPECT_EQ(body, (Json{{"audio_output_mode", "both"}, {"mode", "dual_host_podcast"}, {"prompt", "hi"},
                          {"target_device_id", "desktop-companion"}, {"target_lang", "en-US"}}));

    // Playback continues after the command returns, so the test polls until both clips were
    // started and both files are gone.
    ASSERT_TRUE(eventually([&] {
        auto p = player.played();
        return p.size() == 2 && !std::filesystem::exists(played_path(p[0])) && !std::filesystem::exists(played_path(p[1]));
    }));
    auto played = player.played();
    const auto dir = *util::private_temp_dir();
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(played[i]);
        EXPECT_TRUE(played[i].starts_with("-v 0.800 "));
        const auto path = played_path(played[i]);
        EXPECT_EQ(path.parent_path(), dir);
        EXPECT_TRUE(path.filename().string().starts_with("pelk_ra_"));
        // The position in the queue is part of the file name, so clip 0 ends in _0.wav and clip 1
        // in _1.wav. This proves the playing order.
        EXPECT_TRUE(path.filename().string().ends_with("_" + std::to_string(i) + ".wav"));
    }
}

TEST(RemoteAgentCommands, StopDuringTheSecondClipEndsItAndRemovesTheRest) {
    AgentFixture f;
    FakePlayer player({.long_files = "*_1.*"});  // the second clip plays until stopped
    f.segments(3);
    Json r = f.call_json("run_cloud_remote_agent_cmd", {{"mode", "remote_intercom"}, {"prompt", "go"}});
    EXPECT_EQ(r["audio_segments_queued"], 3);
    // Waits until the second clip is really playing. Stopping earlier could hit the first clip or
    // the gap between the two, and would test something else.
    ASSERT_TRUE(eventually([&] { return player.played().size() == 2 && platform::local_playback_active(); }));
    const auto files = player.played();
    ASSERT_EQ(f.call("stop_remote_agent_audio_cmd").value(), "null");
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(played_path(files[1])); }));
    // The third clip never starts and its file goes too.
    auto third = played_path(files[1]).string();
    // The third clip never shows up in the player's log, so its path is derived from the second:
    // the six characters "_1.wav" become "_2.wav".
    third.replace(third.rfind("_1.wav"), 6, "_2.wav");
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(third); }));
    // Something that must not happen cannot be waited for, so a short pause gives a wrongly
    // started third clip time to appear.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(player.played().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(played_path(files[0])));
}

TEST(RemoteAgentCommands, MutedClockConfigurationQueuesNothing) {
    AgentFixture f;
    FakePlayer player;
    auto config = f.state->device_config.snapshot();
    // Mute in the clock configuration also silences playback on the computer, and has_audio turns
    // false even though the reply carried clips.
    config.audio.muted = true;
    f.state->device_config.store(config);
    f.segments(2);
    Json r = f.call_json("run_cloud_remote_agent_cmd", {{"mode", "remote_intercom"}, {"prompt", "go"}});
    EXPECT_EQ(r["audio_segments_queued"], 0);
    EXPECT_EQ(r["has_audio"], false);
    // Silent output keeps the reply's audio flag and plays nothing.
    config.audio.muted = false;
    // Unmuting first makes sure that the silent output mode alone is what keeps the second run
    // from playing.
    f.state->device_config.store(config);
    r = f.call_json("run_cloud_remote_agent_cmd", {{"mode", "remote_intercom"}, {"prompt", "go"}, {"audioOutputMode", "SILENT"}});
    EXPECT_EQ(r["audio_segments_queued"], 0);
    EXPECT_EQ(r["has_audio"], true);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(player.played().empty());
}

TEST(RemoteAgentCommands, FailuresAndTheModesList) {
    AgentFixture f;
    f.reply("POST", "/api/v1/remote-agent/run", 401, {{"message", "expired"}});
    EXPECT_EQ(f.call_error("run_cloud_remote_agent_cmd", {{"mode", "m"}, {"prompt", "p"}}),
              "Vantrel Cloud session expired (401). Please sign in again.");
    // An expired session is reported to the user, but the stored token stays; this command does
    // not sign the user out.
    EXPECT_EQ(settings::settings_snapshot(f.state->settings).cloud_api_token, "tok");
    f.reply("POST", "/api/v1/remote-agent/run", 402, {{"message", "pay"}});
    f.change([](DesktopSettings& s) { s.language = "zh-CN"; });
    EXPECT_EQ(f.call_error("run_cloud_remote_agent_cmd", {{"mode", "m"}, {"prompt", "p"}}),
              "云端积分不足 (402)，请前往「☁️ 云端与积分」兑换或获取积分");
    // As with the bind, a 200 whose body has "ok" false is a failure, and its message is shown
    // with the HTTP status in front.
    f.reply("POST", "/api/v1/remote-agent/run", 200, {{"ok", false}, {"message", "bad mode"}});
    EXPECT_EQ(f.call_error("run_cloud_remote_agent_cmd", {{"mode", "m"}, {"prompt", "p"}}), "HTTP 200: bad mode");

    f.reply("GET", "/api/v1/remote-agent/modes", 200,
            {{"modes", Json::array({{{"id", "custom_x"}, {"title", "X"}}})}, {"agora_ready", true}});
    Json modes = f.call_json("fetch_remote_agent_modes_cmd");
    // The cloud lists one mode; the other four come from the command itself and are placed after
    // the cloud's.
    ASSERT_EQ(modes["modes"].size(), 5u);
    EXPECT_EQ(modes["modes"][0]["id"], "custom_x");
    EXPECT_EQ(modes["modes"][4]["id"], "remote_intercom");
    EXPECT_EQ(modes["agora_configured"], true);
    EXPECT_EQ(modes["error"], nullptr);
}

// A clock connected over USB (the simulator) that the settings route to.
struct ConnectedClock {
    testing::UsbFolder folder;
    sim::SerialClockSim clock;
    // Uses folder and clock in its initializer, so it must stay declared after both: members are
    // initialized in declaration order.
    std::string port = folder.link("ttyACM0", clock.port_path());

    // Routes the settings to USB and marks the clock as connected on the same port. The HTTP
    // address points away from the simulator, so a notice in its log came over the serial link.
    void attach(CloudClockFixture& f) {
        f.change([&](DesktopSettings& s) {
            s.transport_mode = "usb";
            s.preferred_usb_port = port;
            s.clock_url = "http://127.0.0.1:1";
        });
        f.clock_state([&](transport::DeviceState& d) {
            d.connected = true;
            d.via = transport::DeviceVia::usb;
            d.usb_port = port;
        });
    }
    // Returns copies of the logged calls with the given action, so the caller can inspect them
    // after the lock is released.
    std::vector<Json> mcp(const std::string& action) {
        std::lock_guard lock(clock.model()->mutex);
        std::vector<Json> out;
        for (const auto& r : clock.model()->mcp_log)
            if (r.value("action", "") == action) out.push_back(r);
        return out;
    }
};

TEST(RemoteAgentCommands, ConnectedClockIsNotifiedPlaysTheFirstClipAndRaisesTheCard) {
    AgentFixture f;
    FakePlayer player;
    ConnectedClock usb;
    usb.attach(f);
    const std::string wav = testing::encode_audio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, testing::tone(16000, 1, 0.5));
    // There is no segments list here; the single top-level clip counts as one segment. The cloud
    // also says it did not push to the clock, so a true pushed_to_clock in the result comes from
    // the app's own delivery.
    f.reply("POST", "/api/v1/remote-agent/run", 200,
            {{"summary", "Dinner   is\nready"}, {"audio_base64", util::base64_encode(wav)}, {"pushed_to_clock", false}});
    Json r = f.call_json("run_cloud_remote_agent_cmd",
                         {{"mode", "remote_intercom"}, {"prompt", "eat"}, {"audioOutputMode", "Clock_Speaker"}});
    EXPECT_EQ(r["pushed_to_clock"], true);
    EXPECT_EQ(r["clock_push_detail"], "usb");
    EXPECT_EQ(r["audio_segments_queued"], 1);  // the computer plays it too
    auto notices = usb.mcp("notify");
    ASSERT_EQ(notices.size(), 1u);
    // Runs of spaces and line breaks in the summary collapse to single spaces, and the mode is put
    // in front in brackets. The card below carries the same cleaned summary.
    EXPECT_EQ(notices[0]["message"], "[remote_intercom] Dinner is ready");
    {
        std::lock_guard lock(usb.clock.model()->mutex);
        EXPECT_EQ(usb.clock.model()->uploads.of_kind("tts").size(), 1u);
    }
    std::vector<Json> cards;
    for (const auto& e : f.view.events())
        if (e.name == platform::kEventRichCardTrigger) cards.push_back(Json::parse(e.payload_json));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].dump(),
              R"({"agent":"Remote · remote_intercom","repo":"vantrel-cloud","risk_level":"LOW","summary":"Dinner is ready"})");
}

TEST(CloudRealtime, ConnectedClockGetsTheChannelNotice) {
    CloudClockFixture f;
    ConnectedClock usb;
    usb.attach(f);
    // The start succeeds with 200, but the provider name begins with "edge-" and the result is
    // marked degraded. The 120 extra letters make the notice too long for the clock.
    f.reply("POST", "/api/v1/realtime/agora/start", 200, {{"provider", "edge-" + std::string(120, 'x')}, {"session_id", "s"}});
    Json t = f.call_json("start_agora_rtc_agent_cmd", {{"mode", "m"}, {"deviceId", " d1 "}});
    EXPECT_EQ(t["degraded_to_edge_do"], true);
    auto notices = usb.mcp("notify");
    ASSERT_EQ(notices.size(), 1u);
    const std::string message = notices[0]["message"];
    // The notice is cut to 96 characters before the dots are added, 99 in all: 24 up to and
    // including "edge-", then 72 of the 120 letters. The closing bracket is lost in the cut.
    EXPECT_EQ(message, ("RTC Edge DO Ready (edge-" + std::string(120, 'x')).substr(0, 96) + "...");
    EXPECT_EQ(f.cloud.requests("POST", "/api/v1/realtime/agora/start").at(0).parsed_body()["device_id"], "d1");
}

}  // namespace
}  // namespace vantrel::app
