// The account's clocks in the cloud: profile bodies, the configuration sync
// and the bind body, against the fake cloud.
#include "cloud_client/devices.hpp"

#include <gtest/gtest.h>

#include "sim/cloud_sim.hpp"
#include "transport/link/device_state.hpp"

namespace vantrel::cloud_client {
namespace {

using util::Json;

// A separated address may drop a leading zero, so "a:b:c:d:e:f" becomes "0a:0b:0c:0d:0e:0f", and
// hyphens and colons may be mixed. Without separators exactly twelve digits are needed: eleven and
// thirteen are both refused. The all-zero address is well formed but still counts as no MAC.
TEST(NormalizeMacAddress, Table) {
    struct Case {
        const char* text;
        const char* want;  // null: no MAC
    };
    const Case cases[] = {
        {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff"},
        {"a:b:c:d:e:f", "0a:0b:0c:0d:0e:0f"},
        {"AABBCCDDEEFF", "aa:bb:cc:dd:ee:ff"},
        {"  aa:bb:cc:dd:ee:ff\t", "aa:bb:cc:dd:ee:ff"},
        {"aa-bb:cc-dd:ee-ff", "aa:bb:cc:dd:ee:ff"},
        {"aa:bb:cc:dd:ee", nullptr},
        {"aa:bb:cc:dd:ee:ff:00", nullptr},
        {"00-00-00-00-00-00", nullptr},
        {"000000000000", nullptr},
        {"AABBCCDDEEFF0", nullptr},
        {"AABBCCDDEEF", nullptr},
        {"aa::cc:dd:ee:ff", nullptr},
        {"aaa:bb:cc:dd:ee:ff", nullptr},
        {"gg:bb:cc:dd:ee:ff", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto mac = transport::normalize_mac_address(c.text);
        // A null want demands an absent optional, so a function that returned an empty string for
        // bad input would fail here.
        if (c.want) EXPECT_EQ(mac, std::optional<std::string>(c.want)) << c.text;
        else EXPECT_FALSE(mac.has_value()) << c.text;
    }
}

// Values are trimmed, and one that is blank after trimming is left out. The prompt is the
// exception: an empty one is still sent, under the name held in prompt_key.
TEST(DeviceProfileBody, OnlyGivenMembersAndOnlyThePromptMayBeEmpty) {
    CloudDeviceProfileUpdate u;
    // With nothing set the body is an empty object, not null.
    EXPECT_EQ(build_device_profile_body(u), Json::object());
    u.system_prompt = "";
    u.prompt_key = "persona";
    u.tts_voice = "   ";
    u.nickname = " Desk ";
    u.language = " ja ";
    u.lang_key = "";
    u.avatar_id = "";
    // The blank voice and the empty avatar drop out. An empty lang_key does not drop the language;
    // it goes under the plain name "language".
    EXPECT_EQ(build_device_profile_body(u), (Json{{"persona", ""}, {"nickname", "Desk"}, {"language", "ja"}}));
    u.tts_voice = " v1 ";
    u.voice_key = " voice ";  // used as it is
    // The value loses its spaces while the member name keeps them, so the lookup has to use "
    // voice " with both spaces.
    EXPECT_EQ(build_device_profile_body(u)[" voice "], "v1");
}

// The nickname is looked up in custom_names under ui_lang first, then taken from custom_name, and
// is trimmed either way. The role is derived from the avatar id.
TEST(DeviceSyncBody, RoleNicknameAndConfiguration) {
    settings::DeviceConfigV1 c;
    c.system.ui_lang = "ja";
    c.persona.avatar_id = "nova";
    c.persona.custom_name = " Fallback ";
    c.persona.custom_names = {{"ja", " Hoshi "}};
    Json body = build_cloud_device_sync_body(c);
    EXPECT_EQ(body["nickname"], "Hoshi");
    EXPECT_EQ(body["avatar_id"], "nova");
    EXPECT_EQ(body["language"], "ja");
    EXPECT_TRUE(body["device_config"].is_object());
    EXPECT_FALSE(body.contains("role_preset"));  // nova is the local companion
    c.persona.avatar_id = "fox";
    // The role follows the avatar: "fox" gives "prankster", while "custom" below has no role, so
    // the member is left out rather than sent empty.
    EXPECT_EQ(build_cloud_device_sync_body(c)["role_preset"], "prankster");
    c.persona.avatar_id = "custom";
    EXPECT_FALSE(build_cloud_device_sync_body(c).contains("role_preset"));
    // A blank name for the language counts as no name, so the trimmed custom_name takes over.
    c.persona.custom_names = {{"ja", "  "}};
    EXPECT_EQ(build_cloud_device_sync_body(c)["nickname"], "Fallback");
    // Now both sources are blank, and the member is absent instead of being an empty string.
    c.persona.custom_name = "";
    EXPECT_FALSE(build_cloud_device_sync_body(c).contains("nickname"));
}

// Characters that are not hex digits are dropped wherever they stand, including the trailing "zz".
// There is no length check as in normalize_mac_address, so empty input gives an empty key, not a
// failure.
TEST(MacMatchKey, HexDigitsOnlyUpperCased) {
    EXPECT_EQ(mac_match_key("a4-cf:12 0b.9e,01zz"), "A4CF120B9E01");
    EXPECT_EQ(mac_match_key(""), "");
}

// A test has to call devices() before it syncs, because SetUp adds the session but no account.
// Only d2 has a PATCH handler.
struct Sync : ::testing::Test {
    sim::CloudSim cloud;
    settings::DeviceConfigV1 config;
    void SetUp() override {
        // The session and the account made in devices() share the address "ann@x"; that is what
        // ties the token "tok" to the device list.
        cloud.add_session("tok", "ann@x");
        config.system.ui_lang = "en";
        cloud.set_handler("PATCH", "/api/v1/devices/d2", [](const sim::CloudRequestRecord& r) {
            // The reply repeats the body that was sent, with the id added, under "device".
            Json device = r.parsed_body();
            device["id"] = "d2";
            return sim::CloudReply{200, "application/json", Json{{"device", device}}.dump(), {}};
        });
    }
    // The account id and address stay the same on each call, so a test can call this again to put
    // a new list in place of the earlier one.
    void devices(Json list) {
        cloud.add_account({"u1", "ann@x", "pw", "Ann", 0, std::move(list)});
    }
};

TEST_F(Sync, HyphenatedUpperCaseMacMatchesAndPatchesTheConfiguration) {
    devices(Json::array({{{"id", "d1"}, {"device_mac", "001122334455"}},
                         {{"id", "d2"}, {"device_mac", "a4cf120b9e01"}}}));
    // The wanted MAC and d2's stored one differ in case and separators but hold the same twelve
    // digits, so d2 is chosen although d1 comes first.
    auto r = sync_cloud_devices(cloud.base_url(), "tok", "A4-CF-12-0B-9E-01", config);
    ASSERT_TRUE(r) << r.error().text();
    // The result has two layers: the outer one tells whether the sync failed, the inner optional
    // whether a device was chosen. Both must hold before the id is read.
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->id, "d2");
    auto sent = cloud.requests("PATCH", "/api/v1/devices/d2");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
    Json body = sent[0].parsed_body();
    // The configuration goes through apply_device_config before it is sent, so the expected value
    // takes the same two steps instead of using config directly.
    EXPECT_EQ(body["device_config"], settings::device_config_to_wire_value(settings::apply_device_config(config)));
    // The fixture sets only the language, so this avatar is a default.
    EXPECT_EQ(body["avatar_id"], "nova");
}

// A lone device is taken even when its MAC differs from the wanted one. With two devices and no
// match the sync still succeeds, but with an empty optional and no PATCH.
TEST_F(Sync, ChoosesTheOnlyDeviceOrNothing) {
    devices(Json::array({{{"id", "d2"}, {"device_mac", "001122334455"}}}));
    auto r = sync_cloud_devices(cloud.base_url(), "tok", "a4:cf:12:0b:9e:01", config);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->has_value());
    // The first sync sent a PATCH to d2, so the record is emptied to let the zero count below
    // speak for the second sync alone.
    cloud.clear_requests();
    devices(Json::array({{{"id", "d1"}, {"device_mac", "001122334455"}}, {{"id", "d2"}}}));
    r = sync_cloud_devices(cloud.base_url(), "tok", "a4:cf:12:0b:9e:01", config);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(cloud.count("PATCH", "/api/v1/devices/d2"), 0u);
    // No MAC given: the configuration's device id is the wanted one.
    config.device.device_id = "a4cf120b9e01";
    // Here d2 carries its address as "mac" instead of "device_mac", and that member is matched
    // too.
    devices(Json::array({{{"id", "d1"}, {"device_mac", "001122334455"}}, {{"id", "d2"}, {"mac", "A4:CF:12:0B:9E:01"}}}));
    r = sync_cloud_devices(cloud.base_url(), "tok", std::nullopt, config);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->id, "d2");
    // Signed out: nothing is asked.
    cloud.clear_requests();
    // A blank token counts as signed out. The call succeeds instead of returning an error, and no
    // request of any kind reaches the cloud.
    r = sync_cloud_devices(cloud.base_url(), " ", std::nullopt, config);
    ASSERT_TRUE(r);
    EXPECT_TRUE(cloud.requests().empty());
}

// Blank fields take defaults and given ones are trimmed, while the sku is the same in both bodies.
// The avatar "nova" brings no role_preset, whereas "duck" brings "geek".
TEST(BindBody, DefaultsAndTheLocalCompanion) {
    Json body = build_bind_body({"aa:bb:cc:dd:ee:ff", " ", "", "", ""});
    EXPECT_EQ(body, (Json{{"device_mac", "aa:bb:cc:dd:ee:ff"},
                          {"sku", "orb-4-smart-clock"},
                          {"fw_variant", "tabberly"},
                          {"fw_version", "2.4.0"},
                          {"nickname", "Vantrel Clock"},
                          {"avatar_id", "nova"}}));
    EXPECT_EQ(build_bind_body({"aa:bb:cc:dd:ee:ff", "parlo-clock", "1.0.4", " Hoshi ", " duck "}),
              (Json{{"device_mac", "aa:bb:cc:dd:ee:ff"},
                    {"sku", "orb-4-smart-clock"},
                    {"fw_variant", "parlo-clock"},
                    {"fw_version", "1.0.4"},
                    {"nickname", "Hoshi"},
                    {"avatar_id", "duck"},
                    {"role_preset", "geek"}}));
}

// credits_balance wins over balance, so 3 and 12 give 3, and a reply with neither gives 0. Only a
// positive bonus changes the message; the reply's own message text is not used.
TEST(BindReply, BalanceAndBonusMessage) {
    struct Case {
        Json reply;
        std::int64_t balance;
        const char* message;
    };
    const Case cases[] = {
        {{{"balance", 12}}, 12, "Clock bound successfully!"},
        {{{"credits_balance", 3}, {"balance", 12}, {"bonus_awarded", 50}}, 3,
         "Clock bound! First-bind bonus +50 credits awarded."},
        {{{"bonus_awarded", -5}, {"message", "ignored"}}, 0, "Clock bound successfully!"},
    };
    for (const auto& c : cases) {
        CloudBindResult r = read_bind_reply(c.reply);
        EXPECT_EQ(r.credits_balance, c.balance) << c.reply.dump();
        EXPECT_EQ(r.message, c.message) << c.reply.dump();
    }
    // The device only from its own member.
    EXPECT_FALSE(read_bind_reply(Json{{"id", "d1"}}).device.has_value());
    // The comparison is on text, so it also fixes the member order and that a missing device is
    // written as null, not left out.
    EXPECT_EQ(write_cloud_bind_result(read_bind_reply(Json{{"device_token", "dt"}})).dump(),
              R"({"ok":true,"device":null,"device_token":"dt","bonus_awarded":0,"credits_balance":0,"message":"Clock bound successfully!"})");
}

}  // namespace
}  // namespace vantrel::cloud_client
