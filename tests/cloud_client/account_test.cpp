// The account picture: lenient readers of the cloud's replies, the JSON
// writers, and the refresh against the fake cloud.
#include "cloud_client/account.hpp"

#include <gtest/gtest.h>

#include "sim/cloud_sim.hpp"

namespace vantrel::cloud_client {
namespace {

using util::Json;

// The replies in this file are valid JSON even where their shape is odd, so what the cases
// exercise is the readers' handling of names and types, not of broken text.
Json j(const char* text) { return Json::parse(text); }

TEST(CloudAccount, LoginProvidersFromReplies) {
    // The expected values are given in the order email_password, email_otp, google_oauth,
    // demo_login, demo_email. In the first case only emailPassword is given inside "providers", so
    // the other two methods stay true, while demoLogin is picked up from the top level.
    struct Case {
        const char* reply;
        CloudLoginProviders out;
    } cases[] = {
        {R"({"providers":{"emailPassword":false},"demoLogin":true})", {false, true, true, true, std::nullopt}},
        {R"({"email_password":true,"email_otp":false,"google_oauth":false,"demo_login":false})",
         {true, false, false, false, std::nullopt}},
        // a name whose value is not a boolean is skipped for the next one
        {R"({"emailOtp":"no","email_otp":false})", {true, false, true, false, std::nullopt}},
        // "providers" that is not an object: all three true, demo from the top level
        {R"({"providers":[1],"demo_login":true,"demo_email":" d@x "})", {true, true, true, true, "d@x"}},
        {R"({"providers":{"demoLogin":true,"demoEmail":"  "}})", {true, true, true, true, std::nullopt}},
        {R"({"providers":{"demoEmail":"p@x"},"demoEmail":"top@x"})", {true, true, true, false, "p@x"}},
        {R"([true])", {true, true, true, false, std::nullopt}},
        {R"(null)", {}},
    };
    // The last case compares a null reply with a default-built value, so the reader's fallback and
    // the struct's own defaults have to stay the same.
    for (const auto& c : cases) EXPECT_EQ(parse_login_providers(j(c.reply)), c.out) << c.reply;
}

TEST(CloudAccount, UserNestedOrFlat) {
    // Both reply forms have to reach this one value: the numeric id 7 becomes the text "7", and
    // the balance 12.4 is rounded to 12.
    const CloudUser expected{"7", "a@b", "Ann", 12};
    EXPECT_EQ(parse_cloud_user(j(R"({"user":{"id":7,"email":"a@b","name":"Ann","credits":12}})")), expected);
    EXPECT_EQ(parse_cloud_user(j(R"({"id":"7","email":"a@b","display_name":"Ann","balance":12.4})")), expected);
    // A boolean id is read as empty text, yet a user still comes back because the email is there.
    // The member is called credits_balance here, the third accepted name besides credits and
    // balance.
    EXPECT_EQ(parse_cloud_user(j(R"({"id":true,"email":"a@b","display_name":"Ann","credits_balance":12})"))->id, "");
    EXPECT_EQ(parse_cloud_user(j(R"({"id":"x"})")), (CloudUser{"x", "", "", 0}));
    // An object as id counts as absent, and a name alone is not enough to make a user. An id or an
    // email on its own is enough, as the cases around this one show.
    EXPECT_EQ(parse_cloud_user(j(R"({"id":{},"name":"Ann"})")), std::nullopt);
    EXPECT_EQ(parse_cloud_user(j(R"([1])")), std::nullopt);
    // Values are not trimmed.
    EXPECT_EQ(parse_cloud_user(j(R"({"email":" a@b "})"))->email, " a@b ");
}

TEST(CloudAccount, DeviceMembersAndKeys) {
    // The reply uses the alternative names persona, voice and mac. The values land in the usual
    // members, while prompt_key and voice_key keep the name the cloud used. A status of "ONLINE"
    // counts as online whatever its case, and the number 5 becomes the text "5".
    CloudDevice d = parse_cloud_device(j(R"({"persona":"Be kind","voice":"v1","status":"ONLINE","id":5,"mac":"aa"})"));
    EXPECT_EQ(d.system_prompt, "Be kind");
    EXPECT_EQ(d.prompt_key, "persona");
    EXPECT_EQ(d.tts_voice, "v1");
    EXPECT_EQ(d.voice_key, "voice");
    // With no language in the reply both the value and its key fall back, to "en" and "language".
    EXPECT_EQ(d.language, "en");
    EXPECT_EQ(d.lang_key, "language");
    EXPECT_TRUE(d.online);
    EXPECT_EQ(d.id, "5");
    EXPECT_EQ(d.device_mac, "aa");

    // Only lang is taken from this reply. Its key is remembered as "lang", and the voice, sku and
    // avatar come from the defaults, with voice_key set to the standard name.
    CloudDevice bare = parse_cloud_device(j(R"({"online":1,"lang":"ja"})"));
    EXPECT_FALSE(bare.online);  // a number is not a boolean
    EXPECT_EQ(bare.tts_voice, "auto");
    EXPECT_EQ(bare.voice_key, "tts_voice");
    EXPECT_EQ(bare.language, "ja");
    EXPECT_EQ(bare.lang_key, "lang");
    EXPECT_EQ(bare.sku, "orb-4-smart-clock");
    EXPECT_EQ(bare.avatar_id, "nova");
    EXPECT_EQ(parse_cloud_device(j("42")), CloudDevice{});
    // A boolean online member decides by itself; the status text is consulted only when there is
    // no such boolean, so the contradictory "online" here changes nothing.
    EXPECT_FALSE(parse_cloud_device(j(R"({"online":false,"status":"online"})")).online);
}

TEST(CloudAccount, DeviceListShapes) {
    // The list may sit under a member or be the whole reply. Both forms must give equal devices in
    // the same order.
    const auto under_data = parse_cloud_device_list(j(R"({"data":[{"id":"a"},{"id":"b"}]})"));
    const auto bare = parse_cloud_device_list(j(R"([{"id":"a"},{"id":"b"}])"));
    ASSERT_EQ(under_data.size(), 2u);
    EXPECT_EQ(under_data, bare);
    // A "devices" member that is not an array is passed over. With nothing else to read the list
    // is empty, and on the next line the search goes on to "data".
    EXPECT_TRUE(parse_cloud_device_list(j(R"({"devices":{"id":"a"}})")).empty());
    EXPECT_EQ(parse_cloud_device_list(j(R"({"devices":{"id":"a"},"data":[{"id":"c"}]})")).at(0).id, "c");
    // An element that is not an object still takes a place in the list, as a device made only of
    // defaults.
    EXPECT_EQ(parse_cloud_device_list(j(R"({"devices":[7]})")).at(0), CloudDevice{});
}

TEST(CloudAccount, CreditsSummary) {
    // The 9 is the balance to use when the reply has none; here credits gives 30, so it is
    // ignored. The total 2.5 is rounded to 3, and a total that is missing stays empty instead of
    // turning into 0.
    auto c = parse_credits_summary(j(R"({"summary":{"credits":30,"asr_pricing":"A","earned_total":2.5}})"), 9);
    EXPECT_EQ(c.balance, 30);
    EXPECT_EQ(c.asr_rate_desc, "A");
    EXPECT_EQ(c.tts_rate_desc, kDefaultTtsRateDesc);
    EXPECT_EQ(c.total_earned, 3);
    EXPECT_EQ(c.total_spent, std::nullopt);
    // The raw member keeps the whole reply, including the "summary" wrapper that the other members
    // were read through.
    EXPECT_EQ(c.raw, j(R"({"summary":{"credits":30,"asr_pricing":"A","earned_total":2.5}})"));
    // An empty object is the case with nothing to read: the balance becomes the 9 passed in, and
    // both rate descriptions take their default texts.
    auto empty = parse_credits_summary(Json::object(), 9);
    EXPECT_EQ(empty.balance, 9);
    EXPECT_EQ(empty.asr_rate_desc, "Cloud ASR: Pay-per-use credits (1\u20132 credits per short clip)");
    EXPECT_EQ(empty.raw, Json::object());
}

TEST(CloudAccount, SnapshotJsonForm) {
    // The form is compared as exact text, so the order of the members is part of the contract.
    // Renaming or moving one in the writer breaks this test.
    CloudAccountSnapshot s;
    s.logged_in = true;
    s.cloud_base_url = "http://127.0.0.1:1";
    s.providers.demo_email = "d@x";
    s.user = CloudUser{"u1", "a@b", "Ann", 5};
    CloudDevice d;
    d.id = "dev";
    s.devices.push_back(d);
    CloudCreditsSummary c;
    c.balance = 5;
    c.total_spent = 1;
    // The keys go in as z, a and come out as a, z: the raw reply is written with sorted keys,
    // while the members around it keep their fixed order.
    c.raw = j(R"({"z":1,"a":2})");
    s.credits = c;
    EXPECT_EQ(cloud_account_snapshot_json(s),
              R"({"logged_in":true,"cloud_base_url":"http://127.0.0.1:1",)"
              R"("providers":{"email_password":true,"email_otp":true,"google_oauth":true,"demo_login":false,"demo_email":"d@x"},)"
              R"("user":{"id":"u1","email":"a@b","display_name":"Ann","credits_balance":5},)"
              R"("devices":[{"id":"dev","device_mac":"","sku":"orb-4-smart-clock","fw_variant":"","fw_version":"",)"
              R"("nickname":"","avatar_id":"nova","system_prompt":"","tts_voice":"auto","language":"en","online":false,)"
              R"("last_seen_at":"","prompt_key":"system_prompt","voice_key":"tts_voice","lang_key":"language"}],)"
              R"x("credits":{"balance":5,"asr_rate_desc":"Cloud ASR: Pay-per-use credits (1–2 credits per short clip)",)x"
              R"("tts_rate_desc":"Cloud Neural TTS: Metered per character with live balance","total_earned":null,)"
              R"("total_spent":1,"raw":{"a":2,"z":1}}})");
    // Signed out, user and credits are written as null and devices as an empty array, so each
    // member is present in both states.
    EXPECT_EQ(cloud_account_snapshot_json(signed_out_snapshot("https://x", {})),
              R"({"logged_in":false,"cloud_base_url":"https://x","providers":{"email_password":true,"email_otp":true,)"
              R"("google_oauth":true,"demo_login":false,"demo_email":null},"user":null,"devices":[],"credits":null})");
}

// GoogleTest builds a new fixture for each test, so the request log starts empty and the exact
// request counts below hold.
struct CloudAccountFetch : ::testing::Test {
    sim::CloudSim cloud;
    void SetUp() override {
        // The session below ties the token "tok" to this account through its email. The 40 credits
        // are what the later tests expect as the user's balance.
        sim::CloudAccount a{"u1", "ann@x", "pw", "Ann", 40, Json::array({{{"id", "d1"}, {"status", "online"}}})};
        cloud.add_account(a);
        cloud.add_session("tok", "ann@x");
    }
};

TEST_F(CloudAccountFetch, SignedInSendsTheBearerOnTheThreeRequests) {
    // The address and the token are padded here. The address comparison and the exact "Bearer tok"
    // below hold only if both are trimmed and the trailing slash is dropped.
    auto s = fetch_cloud_account(" " + cloud.base_url() + "/ ", "  tok  ", {});
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_TRUE(s->logged_in);
    EXPECT_EQ(s->cloud_base_url, cloud.base_url());
    ASSERT_TRUE(s->user);
    EXPECT_EQ(s->user->email, "ann@x");
    EXPECT_EQ(s->user->credits_balance, 40);
    ASSERT_EQ(s->devices.size(), 1u);
    EXPECT_TRUE(s->devices[0].online);
    ASSERT_TRUE(s->credits);
    EXPECT_EQ(s->credits->balance, 40);
    for (const char* path : {"/api/auth/me", "/api/v1/devices", "/api/v1/credits/summary"}) {
        auto rs = cloud.requests("GET", path);
        ASSERT_EQ(rs.size(), 1u) << path;
        EXPECT_EQ(rs[0].header("Authorization"), "Bearer tok") << path;
    }
    auto providers = cloud.requests("GET", "/api/auth/providers");
    ASSERT_EQ(providers.size(), 1u);
    // The sign-in methods are asked for without the token, even when there is one.
    EXPECT_FALSE(providers[0].header("Authorization"));
    EXPECT_EQ(cached_login_providers(cloud.base_url()), CloudLoginProviders{});
}

TEST_F(CloudAccountFetch, WithoutTokenOnlyTheMethodsAreAsked) {
    cloud.set_demo_login(true);
    auto s = fetch_cloud_account(cloud.base_url(), "   ", {});
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->logged_in);
    EXPECT_TRUE(s->providers.demo_login);
    EXPECT_EQ(s->providers.demo_email, sim::CloudSim::kDemoEmail);
    // A token of blanks counts as none. The single request is the one for the sign-in methods, so
    // the user, devices and credits endpoints were not contacted.
    EXPECT_EQ(cloud.requests().size(), 1u);
}

TEST_F(CloudAccountFetch, FailuresOfTheUserEndpoint) {
    struct Case {
        const char* name;
        sim::CloudFault fault;
        std::string code, message;
    } cases[] = {
        {"401", {.status = 401}, "cloud_unauthorized", "UNAUTHORIZED"},
        {"500 naming 401", {.status = 500, .body = R"({"message":"upstream said 401"})"}, "",
         "HTTP 500: upstream said 401"},
        {"not JSON", {.body = "<html>"}, "", "Failed parsing /api/auth/me: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.set_fault("GET", "/api/auth/me", c.fault);
        auto s = fetch_cloud_account(cloud.base_url(), "tok", {});
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().code(), c.code);
        // Finding the text at position 0 is a prefix check. The parse failure needs it, because
        // the expected text stops where the detail of the failure begins.
        EXPECT_EQ(s.error().text().rfind(c.message, 0), 0u) << s.error().text();
    }
}

TEST_F(CloudAccountFetch, DevicesAndCreditsFailSoftly) {
    // One endpoint fails by status and the other by a body that is not JSON. Neither may fail the
    // fetch: the devices become an empty list, and the credits are built as if the reply were an
    // empty object, with the user's 40 as the balance.
    cloud.set_fault("GET", "/api/v1/devices", {.status = 500});
    cloud.set_fault("GET", "/api/v1/credits/summary", {.body = "nope"});
    auto s = fetch_cloud_account(cloud.base_url(), "tok", {});
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->devices.empty());
    ASSERT_TRUE(s->credits);
    EXPECT_EQ(s->credits->balance, 40);  // the user's balance
    EXPECT_EQ(s->credits->raw, Json::object());
    EXPECT_EQ(s->credits->total_earned, std::nullopt);
}

TEST_F(CloudAccountFetch, CreditsBalanceWinsOverTheUsers) {
    // The account says 40 and the summary says 77. The fetch must write the summary's figure back
    // into the user as well, so that the snapshot never shows two different balances.
    cloud.set_handler("GET", "/api/v1/credits/summary",
                      [](const sim::CloudRequestRecord&) { return sim::CloudReply{200, "application/json", R"({"balance":77})", {}}; });
    auto s = fetch_cloud_account(cloud.base_url(), "tok", {});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->user->credits_balance, 77);
    EXPECT_EQ(s->credits->balance, 77);
}

TEST_F(CloudAccountFetch, UnreachableCloud) {
    // The same dead address gives two outcomes: asking for the sign-in methods falls back to the
    // defaults without an error, while the account fetch with a token reports a failure.
    const std::string base = sim::CloudSim::unreachable_base_url();
    auto methods = fetch_login_providers(base);
    EXPECT_EQ(methods, CloudLoginProviders{});
    auto s = fetch_cloud_account(base, "tok", {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text().rfind("Failed fetching account info: ", 0), 0u) << s.error().text();
}

}  // namespace
}  // namespace vantrel::cloud_client
