// Browser sign-in: the query decoding, the result pages, and the callback
// listener driven by a fake browser standing in for xdg-open.
#include "cloud_client/browser_login.hpp"

#include <gtest/gtest.h>

#include <future>

#include "sim/fake_browser.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::cloud_client {
namespace {

using namespace std::chrono_literals;

TEST(BrowserLogin, PercentDecodeQueryValue) {
    // An escape is decoded only when two hex digits follow the percent sign; otherwise the sign is
    // kept as it stands. In "%%41" the first sign is followed by "%4" and stays, then "%41" gives
    // "A". Bytes are decoded first and checked as UTF-8 afterwards, so three escapes can form one
    // character while a lone ff byte becomes the replacement character.
    struct Case {
        std::string raw, out;
    } cases[] = {
        {"a+b", "a b"},
        {"%2F", "/"},
        {"%2f%2F", "//"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%e4%b8%ad", "\xe4\xb8\xad"},  // 中
        {"%ff", "\xef\xbf\xbd"},          // U+FFFD
        {"%%41", "%A"},
        {"%20abc%20", " abc "},
        {"", ""},
        {"%2", "%2"},
        {"%0A", "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode_query_value(c.raw), c.out) << c.raw;
}

TEST(BrowserLogin, QueryPieces) {
    // The empty piece between the two ampersands is skipped, and a piece without an equals sign
    // gets an empty value. Of the two values for a the last one wins. Names are decoded as well,
    // so na%6De becomes name, and an empty name is still a key. That leaves four entries.
    auto q = parse_callback_query("a=1&&flag&a=2&na%6De=x+y&=v");
    EXPECT_EQ(q.at("a"), "2");
    EXPECT_EQ(q.at("flag"), "");
    EXPECT_EQ(q.at("name"), "x y");
    EXPECT_EQ(q.at(""), "v");
    EXPECT_EQ(q.size(), 4u);
}

TEST(BrowserLogin, PageGolden) {
    // The system locale form zh_TW.UTF-8 selects the zh-TW page. The false picks the failure label
    // and its red pill. Title and text are escaped, since they can carry words taken from the
    // callback.
    const std::string page = browser_login_page("400 Bad Request", "T<1>", "x & \"y\"", false, "zh_TW.UTF-8");
    const std::string html =
        "<!DOCTYPE html>\n<html lang=\"zh-TW\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n<title>T&lt;1&gt;</title>\n<style>\n"
        "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#FAFAFA;"
        "color:#09090B;font-family:-apple-system,BlinkMacSystemFont,\"SF Pro Text\",\"PingFang SC\",\"PingFang TC\","
        "sans-serif}\n"
        ".card{max-width:440px;padding:28px 32px;background:#FFFFFF;border:1px solid #DCDCE1;border-radius:16px;"
        "box-shadow:0 10px 30px rgba(0,0,0,0.06);text-align:center}\n"
        ".pill{display:inline-block;padding:4px 12px;border-radius:999px;font-size:12px;font-weight:700;"
        "color:#FFFFFF;background:#DC2626;margin-bottom:14px}\n"
        "h1{font-size:20px;margin:0 0 10px 0}\n"
        "p{font-size:14px;color:#52525B;line-height:1.6;margin:0}\n"
        "</style>\n</head>\n<body>\n<div class=\"card\">\n"
        "<div class=\"pill\">Vantrel Tabberly \u00b7 授權失敗</div>\n<h1>T&lt;1&gt;</h1>\n"
        "<p>x &amp; &quot;y&quot;</p>\n</div>\n</body>\n</html>\n";
    // Content-Length counts bytes, not characters. The page holds Chinese text, where the two
    // differ, and a wrong length would cut the page short or leave the browser waiting.
    EXPECT_EQ(page, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html);
    // A language without its own texts falls back to English, in the lang attribute as well as in
    // the label.
    const std::string ok = browser_login_page("200 OK", "t", "x", true, "fr");
    EXPECT_NE(ok.find("background:#EA4C00"), std::string::npos);
    EXPECT_NE(ok.find("Vantrel Tabberly \u00b7 Authorized<"), std::string::npos);
    EXPECT_NE(ok.find("<html lang=\"en\">"), std::string::npos);
}

TEST(BrowserLogin, TimeoutTexts) {
    EXPECT_EQ(browser_login_timeout_text("en"), "Browser sign-in timed out (no callback received within 120s)");
    EXPECT_EQ(browser_login_timeout_text("zh-CN"), "浏览器登录超时（120 秒内未收到登录回调）");
    EXPECT_EQ(browser_login_timeout_text("zh-TW"), "瀏覽器登入逾時（120 秒內未收到登入回呼）");
}

// The fake browser takes the place of the program that opens addresses, so the sign-in runs its
// real listener. Members are destroyed in reverse order: opener goes before the browser whose path
// it was given.
struct BrowserFlow : ::testing::Test {
    sim::FakeBrowser browser;
    BrowserLoginOptions options;
    testing::ScopedTools<platform::UrlOpenerTools> opener;
    void SetUp() override {
        opener.set({browser.opener_path()});
        // The wait is much shorter than the 120 seconds named in the timeout texts, so a callback
        // that never comes fails the test early.
        options.callback_wait = 20s;
    }
    // The browser gets time to finish its plan before the fixture, and with it the fake, is
    // destroyed.
    void TearDown() override { browser.wait_done(10s); }
    Result<BrowserCallback> run(const std::string& lang = "en") {
        return wait_for_browser_login("http://127.0.0.1:9", lang, options);
    }
};

TEST_F(BrowserFlow, OpensTheConsoleWithPortAndState) {
    // The favicon request comes first and must not end the wait. In the second request {state}
    // stands for the value from the opened address, and the token, "abc" with encoded blanks
    // around it, is decoded and then trimmed.
    browser.set_plan({"GET /favicon.ico", "GET /auth/callback?state={state}&token=%20abc%20&name=Ann&email=a%40b"});
    auto r = run();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (BrowserCallback{"abc", "a@b", "Ann"}));
    // The opened address and the replies are read only once the browser has finished its plan.
    ASSERT_TRUE(browser.wait_done());
    const std::string url = browser.opened_url();
    EXPECT_EQ(url.rfind("http://127.0.0.1:9/console?desktop_port=", 0), 0u) << url;
    // The 15 is the length of "&desktop_state=", so the rest of the address is the state. It has
    // to be the last parameter, or the length check below would fail.
    const auto state = url.substr(url.find("&desktop_state=") + 15);
    EXPECT_EQ(state.size(), 32u);
    EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Replies are counted from 1 in the order of the plan: the favicon gets an empty 204, the
    // callback gets the result page.
    EXPECT_EQ(browser.response(1), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(browser.response(2).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(browser.response(2).find("Vantrel Cloud Account Connected"), std::string::npos);
}

TEST_F(BrowserFlow, CallbackOutcomes) {
    // The cases fix the order of the checks. The state comes first, so an error sent with a wrong
    // state is reported as a mismatch. Then a non-blank error fails the sign-in even though a
    // token is there. Only then is the token examined, and "+%20" decodes to blanks and counts as
    // missing.
    struct Case {
        const char* name;
        std::string target;
        std::string lang;
        std::string error;        // empty: success
        std::string page_status;
        std::string page_has;
    } cases[] = {
        {"wrong state", "/auth/callback?state=nope&token=abc", "en", "Browser sign-in callback state mismatch",
         "400 Bad Request", "Security Check Failed (State Mismatch)"},
        {"state in capitals", "/auth/callback?state={STATE}&token=abc", "en", "Browser sign-in callback state mismatch",
         "400 Bad Request", "State Mismatch"},
        {"no state", "/auth/callback?token=abc", "zh-CN", "Browser sign-in callback state mismatch", "400 Bad Request",
         "安全校验未通过 (State Mismatch)"},
        {"error with a wrong state", "/auth/callback?state=nope&error=denied", "en",
         "Browser sign-in callback state mismatch", "400 Bad Request", "State Mismatch"},
        {"error, escaped on the page", "/auth/callback?state={state}&token=abc&error=%3Cb%3Eno%3C%2Fb%3E", "en",
         "Browser sign-in failed: <b>no</b>", "400 Bad Request", "Cloud returned error: &lt;b&gt;no&lt;/b&gt;. Please"},
        {"blank token", "/auth/callback?state={state}&token=+%20", "zh-TW", "Browser callback missing token",
         "400 Bad Request", "缺少登入憑證"},
        {"no token", "/auth/callback?state={state}", "en", "Browser callback missing token", "400 Bad Request",
         "Missing Sign-in Token"},
        {"blank error is no error", "/auth/callback?state={state}&error=%20&token=t", "en", "", "200 OK",
         "Vantrel Cloud Account Connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own browser, so response(1) is the reply to that case's only request.
        // The opener must be pointed at it before the sign-in starts.
        sim::FakeBrowser b;
        opener.set({b.opener_path()});
        b.set_plan({"GET " + c.target});
        auto r = wait_for_browser_login("http://127.0.0.1:9", c.lang, options);
        ASSERT_TRUE(b.wait_done());
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
        } else {
            ASSERT_FALSE(r);
            // The returned error holds the cloud's text as decoded, "<b>no</b>", while the page
            // shows it escaped. The check for a raw "<b>" below covers each page.
            EXPECT_EQ(r.error().text(), c.error);
        }
        const std::string page = b.response(1);
        EXPECT_EQ(page.rfind("HTTP/1.1 " + c.page_status + "\r\n", 0), 0u) << page;
        EXPECT_NE(page.find(c.page_has), std::string::npos) << page;
        EXPECT_EQ(page.find("<b>"), std::string::npos);
    }
}

TEST_F(BrowserFlow, IdleConnectionIsDroppedAndTheWaitGoesOn) {
    // The first connection sends no request. It must be given up without an answer, or it would
    // keep the real callback waiting behind it.
    browser.set_plan({"idle", "GET /auth/callback?state={state}&token=t2"});
    auto r = run();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->token, "t2");
    ASSERT_TRUE(browser.wait_done());
    EXPECT_EQ(browser.response(1), "");
    // The bounds are wide to allow for a slow machine. The upper one stays below the 20 second
    // callback wait, so the drop is due to the limit on one connection and not to the end of the
    // whole wait.
    EXPECT_GE(browser.idle_ms(1), 2500);
    EXPECT_LT(browser.idle_ms(1), 15000);
}

TEST_F(BrowserFlow, NoCallbackTimesOutInTheUiLanguage) {
    // The text still says 120 seconds although the wait is 300 ms: it is fixed and not derived
    // from the option. The form zh_TW is accepted like zh-TW.
    options.callback_wait = 300ms;
    auto r = run("zh_TW");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "瀏覽器登入逾時（120 秒內未收到登入回呼）");
}

TEST_F(BrowserFlow, OpenerFailures) {
    // An opener that exits with a failure ends the sign-in with its exit code in the text. The
    // second half has no program to start, so the system's reason is shown instead.
    browser.set_exit_code(3);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "浏览器打开失败 (exit=Some(3))");

    opener.set({"/nonexistent/xdg-open"});
    r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "无法打开默认浏览器: No such file or directory");
}

TEST_F(BrowserFlow, AnOpenerThatStaysIsLeftBehindAfterItsWait) {
    // The opener is held past this half second, so its exit code 9 can only come once nobody is
    // waiting for it. The callback must still be accepted.
    options.opener_wait = 500ms;
    browser.hold_until_released();
    browser.set_exit_code(9);  // arrives after the wait: ignored
    browser.set_plan({"GET /auth/callback?state={state}&token=late"});
    // The sign-in runs on its own thread, so this one can notice that it hangs and release the
    // opener.
    auto signing_in = std::async(std::launch::async, [&] { return run(); });
    // The sign-in ends while the opener is still there.
    const bool ended = signing_in.wait_for(60s) == std::future_status::ready;
    // The release has to come before the assertion. A failed ASSERT returns at once, and the
    // destructor of a future from std::async waits for its thread, so with the opener still held
    // the test could hang instead of failing.
    browser.release();
    ASSERT_TRUE(ended) << "the sign-in waited for the opener to end";
    auto r = signing_in.get();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->token, "late");
}

}  // namespace
}  // namespace vantrel::cloud_client
