// Sign-in requests: the token and user of the reply, the bodies sent, and
// the voucher request.
#include "cloud_client/auth.hpp"

#include <gtest/gtest.h>

#include "cloud_client/cloud_http.hpp"
#include "cloud_client/voucher.hpp"
#include "sim/cloud_sim.hpp"

namespace vantrel::cloud_client {
namespace {

using util::Json;

TEST(CloudAuth, TokenAndUserOfTheReply) {
    sim::CloudSim cloud;
    // An empty token marks a case that must fail, and error is then the start of the expected
    // text. A token is returned untrimmed, as " s " shows. A null session_token lets the search go
    // on to token, but a blank one ends it as a failure. Only the boolean false in ok rejects a
    // reply; the text "false" does not.
    struct Case {
        const char* name;
        int status;
        const char* body;
        std::string token;  // empty: failure
        std::string error;
        bool has_user = false;
    } cases[] = {
        {"session_token", 200, R"({"session_token":" s ","token":"t","user":{"id":"1"}})", " s ", "", true},
        {"integer token", 200, R"({"session_token":12345})", "12345", ""},
        {"null passes to token", 200, R"({"session_token":null,"token":"t"})", "t", ""},
        {"ok true ignored", 200, R"({"ok":true,"token":"t","email":"a@b"})", "t", "", true},
        {"ok as text ignored", 200, R"({"ok":"false","token":"t"})", "t", ""},
        {"blank session_token", 200, R"({"session_token":"  ","token":"t"})", "", "Cloud response did not return session_token"},
        {"no token", 200, R"({"user":{"id":"1"}})", "", "Cloud response did not return session_token"},
        {"ok false", 200, R"({"ok":false,"message":"Try later"})", "", "HTTP 200: Try later"},
        {"not JSON", 200, "<html>", "", "Failed parsing cloud response: "},
        {"rejected", 401, R"({"code":"bad","message":"Wrong password"})", "", "HTTP 401 [bad]: Wrong password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler refers to the loop variable, so it is valid only within its own iteration.
        // That holds because the request is made right below and nothing posts to this simulated
        // cloud after the loop.
        cloud.set_handler("POST", "/api/auth/x", [&](const sim::CloudRequestRecord&) {
            return sim::CloudReply{c.status, "application/json", c.body, {}};
        });
        auto r = post_cloud_auth(cloud.base_url(), "/api/auth/x", Json{{"k", "v"}});
        if (c.token.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text().rfind(c.error, 0), 0u) << r.error().text();
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->token, c.token);
        // The user is optional. A top-level email is enough to make one, while a reply with just a
        // token signs in without it.
        EXPECT_EQ(r->user.has_value(), c.has_user);
    }
    // The log keeps the requests of all cases, and the first stands for them. No Authorization
    // header is expected, as a sign-in is what obtains the token.
    auto sent = cloud.requests("POST", "/api/auth/x").at(0);
    EXPECT_EQ(sent.body, R"({"k":"v"})");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_FALSE(sent.header("Authorization"));

    // A cloud that cannot be reached has its own prefix, which keeps it apart from a reply that
    // came back with an error status.
    auto down = post_cloud_auth(sim::CloudSim::unreachable_base_url(), "/api/auth/x", Json::object());
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().text().rfind("Vantrel Cloud request failed: ", 0), 0u);
}

TEST(CloudAuth, AReplyPastTheCapNamesTheCap) {
    sim::CloudSim cloud;
    // A valid reply of exactly the cap, padded inside a string member.
    const std::string head = R"({"session_token":"t","pad":")";
    const std::string tail = R"("})";
    // The padding fills what the frame leaves over: head has 28 bytes and tail 2, so with a cap of
    // 4194304 it is 4194274 characters long.
    const std::string at_cap = head + std::string(kCloudMaxBodyBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(at_cap.size(), kCloudMaxBodyBytes);
    // The second body has one blank more. It is still valid JSON, so only its size can turn it
    // down, and the limit is tested on both sides of the boundary.
    for (const std::string& body : {at_cap, at_cap + " "}) {
        cloud.set_handler("POST", "/api/auth/x", [&](const sim::CloudRequestRecord&) {
            return sim::CloudReply{200, "application/json", body, {}};
        });
        auto r = post_cloud_auth(cloud.base_url(), "/api/auth/x", Json::object());
        if (body.size() == kCloudMaxBodyBytes) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->token, "t");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), "Failed reading cloud reply: reply body exceeds 4194304 bytes");
        }
    }
}

TEST(CloudAuth, EmailBodies) {
    // The email is trimmed but keeps its capitals. The password goes out as typed, because blanks
    // may belong to it.
    EXPECT_EQ(util::dump_json(email_login_body("  Ann@Example.COM ", " pass ")),
              R"({"email":"Ann@Example.COM","password":" pass "})");
    EXPECT_EQ(util::dump_json(email_register_body(" a@b ", "p", std::nullopt)), R"({"email":"a@b","password":"p"})");
    // A display name of blanks is left out of the body, just like one that was not given.
    EXPECT_EQ(util::dump_json(email_register_body("a@b", "p", std::string("  "))), R"({"email":"a@b","password":"p"})");
    // The name is trimmed and comes first in the text because the keys are written in sorted
    // order, not in the order they were set.
    EXPECT_EQ(util::dump_json(email_register_body("a@b", "p", std::string(" Ann "))),
              R"({"display_name":"Ann","email":"a@b","password":"p"})");
    // Unlike a password, a verification code is trimmed: " 42 " is sent as "42".
    EXPECT_EQ(util::dump_json(email_verify_code_body(" a@b ", " 42 ")), R"({"code":"42","email":"a@b"})");
}

TEST(CloudAuth, SendEmailCode) {
    sim::CloudSim cloud;
    // The address is checked before anything is sent, which the empty request log below confirms.
    auto blank = send_email_code(cloud.base_url(), " \t ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "Please enter an email address");
    EXPECT_TRUE(cloud.requests().empty());

    // The trimmed address is used both in the request body and in the confirmation text.
    auto sent = send_email_code(cloud.base_url(), " a@b ");
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, "Verification code sent to a@b");
    EXPECT_EQ(cloud.requests().at(0).body, R"({"email":"a@b"})");

    // Any 2xx is a success, whatever the body says.
    cloud.set_fault("POST", std::string(kEmailSendCodePath), {.status = 202, .body = R"({"ok":false})"});
    EXPECT_TRUE(send_email_code(cloud.base_url(), "a@b"));
    // A status outside 2xx is a failure, and the text joins the status with the cloud's own
    // message.
    cloud.set_fault("POST", std::string(kEmailSendCodePath), {.status = 429, .body = R"({"message":"Slow down"})"});
    auto limited = send_email_code(cloud.base_url(), "a@b");
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().text(), "HTTP 429: Slow down");
}

TEST(CloudVoucher, ReplyMembers) {
    // A blank message counts as missing, so the text is composed from the numbers: 5 added, 15 now
    // available.
    EXPECT_EQ(parse_voucher_reply(Json::parse(R"({"amount":5,"balance":15,"message":"  "})")),
              (VoucherRedeem{5, 15, "兑换成功！已到账 +5 积分，当前余额 15"}));
    // The added credits may also come as bonus_awarded. A missing balance is read as 0, and a
    // message with content is kept with its blanks.
    EXPECT_EQ(parse_voucher_reply(Json::parse(R"({"bonus_awarded":3,"message":" Yay "})")),
              (VoucherRedeem{3, 0, " Yay "}));
    // The written names differ from the ones read: amount and balance go out as credits_added and
    // credits_balance.
    EXPECT_EQ(voucher_reply_json({1, 2, "m"}), R"({"ok":true,"credits_added":1,"credits_balance":2,"message":"m"})");
}

TEST(CloudVoucher, ChecksComeFirst) {
    sim::CloudSim cloud;
    // Token and code are both blank here, so the error shows which is checked first: the token.
    auto no_token = redeem_voucher(cloud.base_url(), "  ", " ");
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error().text(), "请先登录 Vantrel 云端账号再核销兑换码");
    auto no_code = redeem_voucher(cloud.base_url(), "tok", " \n");
    ASSERT_FALSE(no_code);
    EXPECT_EQ(no_code.error().text(), "请输入兑换码");
    EXPECT_TRUE(cloud.requests().empty());

    cloud.add_account({"u", "a@b", "", "", 0, Json::array()});
    cloud.add_session("tok", "a@b");
    // The account starts at 0 credits, so a balance of 30 after redeeming comes from this voucher
    // alone.
    cloud.add_voucher("GIFT", 30);
    auto ok = redeem_voucher(cloud.base_url(), " tok ", "  GIFT ");
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->credits_balance, 30);
    auto req = cloud.requests("POST", "/api/v1/credits/redeem").at(0);
    EXPECT_EQ(req.body, R"({"code":"GIFT"})");
    EXPECT_EQ(req.header("Authorization"), "Bearer tok");
    // The voucher was used up by the request above. The second try shows the error code in
    // brackets before the cloud's message.
    auto again = redeem_voucher(cloud.base_url(), "tok", "GIFT");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "HTTP 400 [invalid_code]: 兑换码无效或已使用");

    // Turned down in a 200: a failure with the cloud's words, never its message as a success.
    cloud.add_voucher("LATE", 30);
    cloud.set_fault("POST", "/api/v1/credits/redeem", {.status = 200, .body = R"({"ok":false,"message":"活动已结束"})"});
    auto late = redeem_voucher(cloud.base_url(), "tok", "LATE");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "HTTP 200: 活动已结束");
}

}  // namespace
}  // namespace vantrel::cloud_client
