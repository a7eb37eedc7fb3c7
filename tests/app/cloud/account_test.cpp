// The cloud commands against the fake cloud: what they answer, what they
// store in the settings, and which events they send.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/app_fixture.hpp"
#include "app/cloud/account.hpp"
#include "platform/events.hpp"
#include "platform/url_opener.hpp"
#include "settings/settings_store.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/fake_browser.hpp"
#include "support/files.hpp"
#include "support/eventually.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using util::Json;
using settings::DesktopSettings;

struct CloudFixture : testing::AppFixture {
    // Declared after the runtime: destroyed first, so a request still held
    // by the fake ends before the runtime joins its pool.
    sim::CloudSim cloud;
    // No real browser opens from here.
    testing::ScopedTools<platform::UrlOpenerTools> opener{{"/nonexistent/xdg-open"}};

    // Points the settings at the fake cloud and gives it one account with a device, 40 credits and
    // a live session "tok". The settings hold no token yet, so a test that wants to be signed in
    // stores "tok" itself. Events are cleared last, so counts start at zero.
    CloudFixture() {
        change([&](DesktopSettings& s) { s.cloud_base_url = cloud.base_url(); });
        cloud.add_account({"u1", "ann@x", "pw", "Ann", 40, Json::array({{{"id", "d1"}, {"nickname", "Desk"}}})});
        cloud.add_session("tok", "ann@x");
        view.clear_events();
    }

    // Copies the record, edits the copy and saves it whole. This sends no settings event, and
    // tests rely on that when they change a setting and then count events without clearing them
    // first.
    void change(const std::function<void(DesktopSettings&)>& fn) {
        auto s = settings::settings_snapshot(state->settings);
        fn(s);
        ASSERT_TRUE(settings::save_desktop_settings_record(state->settings, s));
    }
    DesktopSettings current() { return settings::settings_snapshot(state->settings); }
    // For calls that should succeed. A failure is recorded but isn't fatal: the caller gets a null
    // value and the test goes on to its own checks.
    Json call_json(const std::string& name, const Json& args = Json::object()) {
        auto r = call(name, args);
        EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().text());
        return r ? Json::parse(*r) : Json();
    }
    // Parses the payloads of the events with this name, in the order they were sent, so index 0 is
    // the earliest.
    std::vector<Json> events(std::string_view name) {
        std::vector<Json> out;
        for (const auto& e : view.events())
            if (e.name == name) out.push_back(Json::parse(e.payload_json));
        return out;
    }
    // The settings as they are on disk, for checks that a change was saved and not only made in
    // memory.
    Json file_settings() { return Json::parse(testing::read_file(home.data_dir() / "desktop_config.json")); }
};

TEST(CloudCommands, RefreshSendsItsBearerAndAnExpiredTokenSignsOut) {
    CloudFixture f;
    // The e-mail is deliberately out of date, so the refresh has something to correct.
    f.change([](DesktopSettings& s) {
        s.cloud_api_token = "tok";
        s.cloud_user_email = "old@x";
    });
    Json snap = f.call_json("cloud_refresh_account");
    EXPECT_EQ(snap["logged_in"], true);
    EXPECT_EQ(snap["user"]["email"], "ann@x");
    EXPECT_EQ(snap["devices"][0]["nickname"], "Desk");
    EXPECT_EQ(snap["credits"]["balance"], 40);
    for (const char* path : {"/api/auth/me", "/api/v1/devices", "/api/v1/credits/summary"})
        EXPECT_EQ(f.cloud.requests("GET", path).at(0).header("Authorization"), "Bearer tok") << path;
    EXPECT_EQ(f.current().cloud_user_email, "ann@x");
    EXPECT_EQ(f.current().cloud_credits_balance, 40);
    ASSERT_EQ(f.events(platform::kEventCloudAccount).size(), 1u);
    // The event carries the same snapshot as the command's answer, so a view that only listens
    // ends up with the same account data.
    EXPECT_EQ(f.events(platform::kEventCloudAccount)[0], snap);
    EXPECT_EQ(f.events(platform::kEventSettings).size(), 1u);

    f.view.clear_events();
    // The fake cloud stops accepting the token, and demo sign-in isn't enabled here, so the
    // refresh can't fall back to it and has to report the expiry.
    f.cloud.expire_session("tok");
    auto r = f.call("cloud_refresh_account");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "云端登录凭证已过期 (401)，请重新登录");
    // Only the token and the balance are cleared. The view learns of it through a settings event,
    // while no account event is sent, as there is no new snapshot.
    EXPECT_EQ(f.current().cloud_api_token, "");
    EXPECT_EQ(f.current().cloud_credits_balance, 0);
    EXPECT_EQ(f.current().cloud_user_email, "ann@x");  // the e-mail stays
    EXPECT_EQ(f.file_settings()["cloud_api_token"], "");
    ASSERT_EQ(f.events(platform::kEventSettings).size(), 1u);
    EXPECT_EQ(f.events(platform::kEventSettings)[0]["cloud_api_token"], "");
    EXPECT_TRUE(f.events(platform::kEventCloudAccount).empty());
}

TEST(CloudCommands, WhatTheCloudSaysAboutAnOldTokenLeavesANewerSignInAlone) {
    CloudFixture f;
    f.change([](DesktopSettings& s) { s.cloud_api_token = "tok"; });
    // The cloud takes its time to call the old token expired; meanwhile
    // another sign-in stores its own token.
    sim::ReplyGate cloud_answers;
    // The gate holds the 401 back until the test opens it, which makes the race certain instead of
    // a matter of timing.
    f.cloud.set_fault("GET", "/api/auth/me", {.status = 401, .gate = cloud_answers});
    // Written by the thread and read only after the join, so it needs no lock.
    std::optional<Result<cloud_client::CloudAccountSnapshot>> outcome;
    std::thread refresh([&] {
        outcome = cloud::refresh_cloud_account(*f.state, f.view.event_sink(), f.cloud.base_url(), "tok", {});
    });
    // Waits until the request with "tok" has reached the cloud. Storing the newer token earlier
    // wouldn't test an answer that arrives late.
    const bool asked = testing::eventually([&] { return f.cloud.count("GET", "/api/auth/me") > 0; });
    f.change([](DesktopSettings& s) {
        s.cloud_api_token = "newer";
        s.cloud_credits_balance = 12;
    });
    cloud_answers.open();
    // The gate is opened and the thread joined before any fatal check. An ASSERT returns from the
    // test at once, and destroying a thread that hasn't been joined ends the whole program.
    refresh.join();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().code(), cloud_client::kCloudCredentialsExpiredCode);
    // The expiry belongs to "tok", which is no longer the stored token, so the newer token and its
    // balance must survive.
    EXPECT_EQ(f.current().cloud_api_token, "newer");
    EXPECT_EQ(f.current().cloud_credits_balance, 12);
}

TEST(CloudCommands, AServerErrorMentioning401LeavesTheTokenAlone) {
    CloudFixture f;
    f.cloud.set_demo_login(true);
    f.change([](DesktopSettings& s) { s.cloud_api_token = "tok"; });
    // The text looks like an expired token but the status is 500. The status has to decide, or any
    // error that quotes such words would sign the user out.
    f.cloud.set_fault("GET", "/api/auth/me", {.status = 500, .body = R"({"message":"upstream 401 UNAUTHORIZED 凭证已过期"})"});
    auto r = f.call("cloud_refresh_account");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "HTTP 500: upstream 401 UNAUTHORIZED 凭证已过期");
    EXPECT_EQ(f.current().cloud_api_token, "tok");
    // Demo sign-in was enabled, so a mistaken fallback to it would show up as a request here.
    EXPECT_EQ(f.cloud.count("POST", "/api/auth/demo-login"), 0u);
    EXPECT_TRUE(f.events(platform::kEventSettings).empty());
}

TEST(CloudCommands, FirstDemoLoginSwitchesSpeechToTheCloudOnce) {
    CloudFixture f;
    f.cloud.set_demo_login(true);
    // A token with blanks around it: stored trimmed; the refresh trims it too.
    f.cloud.set_handler("POST", "/api/auth/demo-login", [](const sim::CloudRequestRecord&) {
        // This reply stands in for the fake cloud's own. Its balance of 5 differs from the
        // account's 100, which shows later whether the stored balance came from the sign-in or
        // from the refresh.
        return sim::CloudReply{200, "application/json",
                               R"({"session_token":"  demo-tok  ","user":{"id":"demo","email":" demo@vantrel.test ","credits_balance":5}})",
                               {}};
    });
    f.cloud.add_account({"demo", sim::CloudSim::kDemoEmail, "", "Demo", 100, Json::array()});
    // The session is registered without blanks, so the refresh gets through only if the token is
    // trimmed before it is sent.
    f.cloud.add_session("demo-tok", sim::CloudSim::kDemoEmail);
    f.change([](DesktopSettings& s) { s.asr_mode = settings::AsrMode::whisper; });

    Json snap = f.call_json("cloud_login_demo");
    EXPECT_EQ(snap["logged_in"], true);
    EXPECT_EQ(snap["user"]["email"], sim::CloudSim::kDemoEmail);
    DesktopSettings s = f.current();
    EXPECT_EQ(s.cloud_api_token, "demo-tok");
    EXPECT_EQ(s.asr_mode.text(), "vantrel_cloud");
    EXPECT_EQ(s.tts_mode.text(), "vantrel_cloud");
    EXPECT_TRUE(s.dismissed_cloud_voice_nudge);
    EXPECT_TRUE(s.cloud_onboarding_prompted);
    EXPECT_EQ(s.cloud_credits_balance, 100);  // the refresh brought the real balance
    EXPECT_EQ(f.cloud.requests("GET", "/api/auth/me").at(0).header("Authorization"), "Bearer demo-tok");

    // Puts the user's own choice back and signs in again. The second sign-in must leave it alone,
    // while the text-to-speech mode stays where the first one put it.
    f.change([](DesktopSettings& s) { s.asr_mode = settings::AsrMode::whisper; });
    f.call_json("cloud_login_demo");
    EXPECT_EQ(f.current().asr_mode.text(), "whisper");
    EXPECT_EQ(f.current().tts_mode.text(), "vantrel_cloud");
}

TEST(CloudCommands, DemoLoginRefusedByTheCloudChangesNothing) {
    CloudFixture f;
    // The fake cloud refuses demo sign-in unless a test enables it.
    auto r = f.call("cloud_login_demo");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "HTTP 403 [demo_disabled]: Demo sign-in is disabled");
    EXPECT_EQ(f.current().cloud_api_token, "");
    EXPECT_TRUE(f.view.events().empty());
}

TEST(CloudCommands, LogoutAnswersWithinAboutThreeSecondsWhileTheCloudHangs) {
    CloudFixture f;
    f.cloud.set_demo_login(true);
    f.change([](DesktopSettings& s) {
        s.cloud_api_token = "tok";
        s.cloud_user_email = "ann@x";
        s.cloud_user_name = "Ann";
        s.cloud_credits_balance = 9;
    });
    // A first query fills the methods remembered for this address.
    f.call_json("cloud_refresh_account");
    f.view.clear_events();
    // Holds the answer for 30 seconds, far longer than the command may wait.
    f.cloud.set_fault("GET", "/api/auth/providers", {.delay_ms = 30'000});

    const auto start = std::chrono::steady_clock::now();
    Json snap = f.call_json("cloud_logout");
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the logout did wait for the cloud and didn't skip the question;
    // the upper one leaves room for a slow machine but stays far below 30 seconds.
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 8s);
    EXPECT_EQ(snap["logged_in"], false);
    EXPECT_EQ(snap["providers"]["demo_login"], true);  // remembered, not the defaults
    EXPECT_EQ(snap["providers"]["demo_email"], sim::CloudSim::kDemoEmail);
    EXPECT_TRUE(snap["user"].is_null());
    DesktopSettings s = f.current();
    EXPECT_EQ(s.cloud_api_token, "");
    EXPECT_EQ(s.cloud_user_email, "");
    EXPECT_EQ(s.cloud_user_name, "");
    EXPECT_EQ(s.cloud_credits_balance, 0);
    // Four fields change but they are saved together, so the view gets one settings event.
    EXPECT_EQ(f.events(platform::kEventSettings).size(), 1u);
    ASSERT_EQ(f.events(platform::kEventCloudAccount).size(), 1u);
    EXPECT_EQ(f.events(platform::kEventCloudAccount)[0], snap);
}

TEST(CloudCommands, AfterLogoutARefreshStaysSignedOutUntilTheNextSignIn) {
    CloudFixture f;
    f.cloud.set_demo_login(true);
    f.call_json("cloud_logout");
    f.view.clear_events();
    Json snap = f.call_json("cloud_refresh_account");
    EXPECT_EQ(snap["logged_in"], false);
    // The cloud still offers demo sign-in. What keeps the refresh signed out is the earlier logout
    // and not a lack of the method.
    EXPECT_EQ(snap["providers"]["demo_login"], true);
    EXPECT_EQ(f.cloud.count("POST", "/api/auth/demo-login"), 0u);
    EXPECT_EQ(f.events(platform::kEventCloudAccount).size(), 1u);
    EXPECT_TRUE(f.events(platform::kEventSettings).empty());

    // An explicit sign-in lifts it: an expired token then falls back to demo.
    f.call_json("cloud_login_email", {{"email", "ann@x"}, {"password", "pw"}});
    // The fake cloud makes up this token at sign-in, so it has to be read back before it can be
    // expired.
    const std::string token = f.current().cloud_api_token;
    f.cloud.expire_session(token);
    Json demo = f.call_json("cloud_refresh_account");
    EXPECT_EQ(demo["logged_in"], true);
    EXPECT_EQ(demo["user"]["email"], sim::CloudSim::kDemoEmail);
    // Counted over the whole test: the refresh after the logout added none, and the one after the
    // expired token added one.
    EXPECT_EQ(f.cloud.count("POST", "/api/auth/demo-login"), 1u);
}

TEST(CloudCommands, NoTokenAndADemoCloudSignsInAsDemo) {
    CloudFixture f;
    f.cloud.set_demo_login(true);
    // No logout came before this, so nothing holds back the automatic demo sign-in that the test
    // above sees suppressed.
    Json snap = f.call_json("cloud_refresh_account");
    EXPECT_EQ(snap["logged_in"], true);
    EXPECT_EQ(snap["user"]["email"], sim::CloudSim::kDemoEmail);
}

TEST(CloudCommands, EmailSignIn) {
    CloudFixture f;
    // Puts the state where a logout leaves it; a successful sign-in must clear the flag again.
    f.state->demo_login_suppressed = true;
    Json snap = f.call_json("cloud_login_email", {{"email", "  ann@x "}, {"password", "pw"}});
    EXPECT_EQ(snap["logged_in"], true);
    EXPECT_EQ(snap["user"]["email"], "ann@x");
    EXPECT_EQ(snap["credits"]["balance"], 40);
    EXPECT_FALSE(f.state->demo_login_suppressed);
    const DesktopSettings s = f.current();
    EXPECT_EQ(s.cloud_api_token.rfind("sess-", 0), 0u);
    EXPECT_EQ(s.cloud_user_email, "ann@x");
    EXPECT_EQ(s.cloud_user_name, "Ann");
    EXPECT_EQ(f.file_settings()["cloud_api_token"], s.cloud_api_token);
    // The e-mail is trimmed before sending. The body is compared as text, so the names and order
    // of its members count too.
    EXPECT_EQ(f.cloud.requests("POST", "/api/auth/email/login").at(0).body, R"({"email":"ann@x","password":"pw"})");
    // A sign-in carries no bearer header, so an optional without a value is expected.
    EXPECT_FALSE(f.cloud.requests("POST", "/api/auth/email/login").at(0).header("Authorization"));

    auto wrong = f.call("cloud_login_email", {{"email", "ann@x"}, {"password", "no"}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "HTTP 401 [invalid_credentials]: Invalid email or password");
    // A 401 for a wrong password is about this attempt only. It must not be taken for an expired
    // token and clear the session that is stored.
    EXPECT_EQ(f.current().cloud_api_token, s.cloud_api_token);

    Json reg = f.call_json("cloud_register_email", {{"email", "bo@x"}, {"password", "p2"}, {"displayName", " Bo "}});
    EXPECT_EQ(reg["user"]["display_name"], "Bo");
    EXPECT_EQ(f.current().cloud_user_name, "Bo");

    auto sent = f.call("cloud_send_email_code", {{"email", " cy@x "}});
    ASSERT_TRUE(sent);
    // The answer is a JSON string, so its quotes are part of the text.
    EXPECT_EQ(*sent, "\"Verification code sent to cy@x\"");
    Json code = f.call_json("cloud_verify_email_code", {{"email", "cy@x"}, {"code", " 424242 "}});
    EXPECT_EQ(code["user"]["email"], "cy@x");
}

TEST(CloudCommands, SignInStandsWhenTheRefreshFails) {
    CloudFixture f;
    // The sign-in itself works and only the refresh after it fails.
    f.cloud.set_fault("GET", "/api/auth/me", {.status = 502});
    f.view.clear_events();
    Json snap = f.call_json("cloud_login_email", {{"email", "ann@x"}, {"password", "pw"}});
    // Built from the sign-in reply alone: the user and the balance of 40 are known, while the
    // devices are empty and the credits null because the refresh would have brought them.
    EXPECT_EQ(snap, Json::parse(R"({"logged_in":true,"cloud_base_url":")" + f.cloud.base_url() +
                                R"(","providers":{"email_password":true,"email_otp":true,"google_oauth":true,)"
                                R"("demo_login":false,"demo_email":null},"user":{"id":"u1","email":"ann@x",)"
                                R"("display_name":"Ann","credits_balance":40},"devices":[],"credits":null})"));
    EXPECT_FALSE(f.current().cloud_api_token.empty());
    EXPECT_TRUE(f.events(platform::kEventCloudAccount).empty());
}

TEST(CloudCommands, VoucherStoresTheNewBalance) {
    CloudFixture f;
    f.change([](DesktopSettings& s) { s.cloud_api_token = "tok"; });
    f.cloud.add_voucher("GIFT30", 30);
    // The code is trimmed before it is sent. 40 credits plus 30 give the 70 that must appear in
    // the reply, in memory, on disk and in the event.
    Json reply = f.call_json("cloud_redeem_code", {{"code", " GIFT30 "}});
    EXPECT_EQ(reply, Json::parse(R"({"ok":true,"credits_added":30,"credits_balance":70,)"
                                 R"("message":"兑换成功！已到账 +30 积分，当前余额 70"})"));
    EXPECT_EQ(f.current().cloud_credits_balance, 70);
    EXPECT_EQ(f.file_settings()["cloud_credits_balance"], 70);
    // At least one, because the refresh that follows may send another. The first event is the
    // voucher's own and already has the new balance.
    EXPECT_GE(f.events(platform::kEventSettings).size(), 1u);
    EXPECT_EQ(f.events(platform::kEventSettings)[0]["cloud_credits_balance"], 70);
    EXPECT_EQ(f.events(platform::kEventCloudAccount).size(), 1u);  // from the refresh that follows

    auto used = f.call("cloud_redeem_code", {{"code", "GIFT30"}});
    ASSERT_FALSE(used);
    EXPECT_EQ(used.error().text(), "HTTP 400 [invalid_code]: 兑换码无效或已使用");
}

TEST(CloudCommands, BrowserSignInEndToEnd) {
    CloudFixture f;
    sim::FakeBrowser browser;
    f.opener.set({browser.opener_path()});
    f.cloud.add_session("abc", "ann@x");
    // Three connections in turn: one that sends nothing, a request for an icon, and the real
    // callback. The first two mustn't end or block the sign-in. The token arrives with encoded
    // blanks and is stored trimmed, as "abc".
    browser.set_plan({"idle", "GET /favicon.ico", "GET /auth/callback?state={state}&token=%20abc%20&name=Ann"});
    f.state->demo_login_suppressed = true;
    Json snap = f.call_json("cloud_start_browser_login");
    ASSERT_TRUE(browser.wait_done());
    EXPECT_EQ(snap["logged_in"], true);
    EXPECT_EQ(snap["user"]["email"], "ann@x");
    EXPECT_EQ(f.current().cloud_api_token, "abc");
    EXPECT_EQ(f.current().cloud_user_name, "Ann");
    EXPECT_FALSE(f.state->demo_login_suppressed);
    EXPECT_EQ(browser.opened_url().rfind(f.cloud.base_url() + "/console?desktop_port=", 0), 0u);
    EXPECT_EQ(browser.response(1), "");
    // The silent connection is given at least 2.5 seconds and then closed without a reply; the
    // listener goes on to the next one.
    EXPECT_GE(browser.idle_ms(1), 2500);
    EXPECT_EQ(browser.response(2), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    EXPECT_NE(browser.response(3).find("Vantrel Cloud Account Connected"), std::string::npos);
    EXPECT_EQ(f.cloud.requests("GET", "/api/auth/me").at(0).header("Authorization"), "Bearer abc");
}

TEST(CloudCommands, BrowserSignInFailuresStoreNothing) {
    CloudFixture f;
    sim::FakeBrowser browser;
    f.opener.set({browser.opener_path()});
    // The callback has both a token and an error. The error must win, so the token isn't stored.
    browser.set_plan({"GET /auth/callback?state={state}&token=abc&error=access_denied"});
    auto r = f.call("cloud_start_browser_login");
    ASSERT_TRUE(browser.wait_done());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Browser sign-in failed: access_denied");
    EXPECT_EQ(f.current().cloud_api_token, "");
    EXPECT_TRUE(f.view.events().empty());
}

TEST(CloudCommands, StudioKeepsTheStoredTokenAtHomeAndStoresTheBalance) {
    CloudFixture f;
    f.change([](DesktopSettings& s) { s.cloud_api_token = "tok"; });
    // A second cloud that isn't the one in the settings. The stored token belongs to the
    // configured address and must not go along to this one.
    sim::CloudSim foreign;
    (void)f.call("cloud_studio_request_cmd", {{"req", {{"base_url", foreign.base_url()}}}});
    EXPECT_FALSE(foreign.requests().at(0).header("Authorization"));

    f.cloud.set_handler("GET", "/api/v1/cloud/voices", [](const sim::CloudRequestRecord&) {
        return sim::CloudReply{200, "application/json", R"({"voices":[],"credits_balance":50})", {}};
    });
    // An empty request falls back to defaults: it asks the configured cloud for its voices, and
    // there the stored token is sent.
    Json reply = f.call_json("cloud_studio_request_cmd", {{"req", Json::object()}});
    EXPECT_EQ(reply["credits_balance"], 50);
    EXPECT_EQ(f.current().cloud_credits_balance, 50);
    ASSERT_EQ(f.events(platform::kEventSettings).size(), 1u);
    EXPECT_EQ(f.cloud.requests("GET", "/api/v1/cloud/voices").at(0).header("Authorization"), "Bearer tok");

    f.view.clear_events();
    f.cloud.set_handler("GET", "/api/v1/cloud/voices", [](const sim::CloudRequestRecord&) {
        return sim::CloudReply{200, "application/json", R"({"voices":[]})", {}};
    });
    f.call_json("cloud_studio_request_cmd", {{"req", Json::object()}});
    // A reply without a balance leaves the stored one alone, so no settings event follows.
    EXPECT_TRUE(f.events(platform::kEventSettings).empty());

    auto bad = f.call("cloud_studio_request_cmd", {{"req", {{"path", 3}}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "invalid args `req` for command `cloud_studio_request_cmd`: invalid type: integer `3`, expected a string");
}

TEST(CloudCommands, ProvidersFallBackToTheBuiltInCatalogue) {
    CloudFixture f;
    f.change([](DesktopSettings& s) { s.cloud_base_url = sim::CloudSim::unreachable_base_url(); });
    Json reply = f.call_json("fetch_cloud_providers");
    // The command still succeeds when the cloud can't be reached. from_cloud and the error text
    // tell the view that it got the built-in list.
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["from_cloud"], false);
    EXPECT_EQ(reply["error"].get<std::string>().rfind("Cloud providers unavailable: ", 0), 0u);
    // These counts describe the built-in catalogue and have to be updated when an entry is added
    // to it or removed.
    EXPECT_EQ(reply["tts_providers"].size(), 4u);
    EXPECT_EQ(reply["voices"].size(), 9u);
}

}  // namespace
}  // namespace vantrel::app
