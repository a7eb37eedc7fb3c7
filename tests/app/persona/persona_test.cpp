// The companion commands through the command table against the simulated
// clock over USB and over the LAN: the persona page's save, the custom
// avatar upload, the time sync and the pet tap.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/clock_command_rig.hpp"
#include "app/persona/persona.hpp"
#include "platform/events.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "settings/device_config.hpp"
#include "settings/language.hpp"
#include "settings/settings_store.hpp"
#include "sim/sim_codec.hpp"
#include "transport/ops/uploads/avatar_upload.hpp"
#include "transport/ops/persona/config_payloads.hpp"
#include "util/time.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using testing::ClockCommandRig;

// Several tests call this a second time with the same n to get the expected bytes, so equal
// arguments must give equal patterns.
std::vector<std::uint8_t> pattern(std::size_t n) { return testing::byte_pattern(n, 13, 5); }
using testing::unix_seconds;

// The requests of one action as the clock decoded them, in order.
std::vector<json> requests_of(ClockCommandRig& rig, const std::string& action) {
    // Non-object entries are skipped before value() is called, because nlohmann's value() throws
    // on anything that is not an object. A request without an action reads as an empty string and
    // so matches no named action.
    std::vector<json> out;
    for (const auto& r : rig.mcp_requests())
        if (r.is_object() && r.value("action", "") == action) out.push_back(r);
    return out;
}

// Unlike requests_of, this keeps a slot for every entry, with an empty string where there is no
// action. That way front() and back() tell which request really came first and last.
std::vector<std::string> actions_of(ClockCommandRig& rig) {
    std::vector<std::string> out;
    for (const auto& r : rig.mcp_requests()) out.push_back(r.is_object() ? r.value("action", "") : "");
    return out;
}

// The MCP requests as they travelled over the serial line, before any JSON
// reader sorted them: the Base64 text of each "B64_MCP" frame, decoded.
std::vector<std::string> usb_mcp_texts(const ClockCommandRig& rig) {
    std::vector<std::string> out;
    // The prefix is 21 characters long and a frame closes with two more, so a 31-character line
    // carries 31 - 21 - 2 = 8 characters of Base64.
    const std::string prefix = "@@HIL:ACTION:B64_MCP:";
    for (const auto& line : rig.usb_lines()) {
        // The length test must come before the subtraction below. For a line holding the bare
        // prefix, the unsigned result would wrap round to a huge count instead of going negative.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 2) continue;
        auto text = sim::sim_base64_decode(line.substr(prefix.size(), line.size() - prefix.size() - 2));
        // A frame that does not decode is dropped here without a failure, so callers check the
        // number of texts before they look at one.
        if (text) out.push_back(*text);
    }
    return out;
}

// Returns the bodies exactly as posted, unparsed, so that the order of the members in the text can
// be tested.
std::vector<std::string> lan_bodies(const ClockCommandRig& rig, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : rig.lan.requests())
        if (r.method == "POST" && r.path == path) out.push_back(r.body);
    return out;
}

// Tells whether the event occurs at least once among the recorded ones; it says nothing about how
// often or in what order.
bool emitted(const ClockCommandRig& rig, std::string_view name) {
    for (const auto& e : rig.app.view.events())
        if (e.name == name) return true;
    return false;
}

// Reads the file rather than the live state in rig.app.state. Tests use it to show that a change
// was saved, and character_store_snapshot to show that it is in memory.
settings::CharacterStore stored_characters() {
    return settings::load_character_store(settings::character_store_path(), "en");
}

// Returns a copy because the pointer leads into the store, and callers pass temporaries such as
// stored_characters(). An unknown id records a failure and yields a default profile, so the
// caller's test runs on without touching a null pointer.
settings::CharacterProfile profile_of(const settings::CharacterStore& store, std::string_view id) {
    const auto* p = settings::find_character_profile(store.profiles, id);
    EXPECT_NE(p, nullptr) << id;
    return p ? *p : settings::CharacterProfile{};
}

// One way of reaching the clock: which faces exist and which mode the app is set to. The tests
// derive the expected "via" from usb and not from mode, since "auto" is a mode but not a route.
struct Route {
    const char* name;
    bool usb;  // the simulator's serial face is plugged in
    const char* mode;
};
const Route kRoutes[] = {{"usb", true, "usb"}, {"lan", false, "http"}, {"auto over usb", true, "auto"}};

// ---- set_clock_persona ----

TEST(SetClockPersona, TrimsTheIdAndPushesThePersonaByEveryRoute) {
    // Each route gets a fresh rig, so the counts of requests and events below belong to a single
    // call.
    for (const auto& route : kRoutes) {
        SCOPED_TRACE(route.name);
        ClockCommandRig rig(route.usb);
        rig.route(route.mode);
        // The two readings bracket the call. The time sent must lie between them, which holds even
        // when the second changes while the call runs.
        const std::uint64_t before = unix_seconds();
        auto r = rig.call("set_clock_persona", {{"avatarId", " Duck "}, {"nickname", "Quackers"}});
        const std::uint64_t after = unix_seconds();
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["ok"], true);
        EXPECT_EQ((*r)["via"], route.usb ? "usb" : "http");

        // The store and its file use the trimmed id as it was given.
        const auto live = settings::character_store_snapshot(rig.app.state->characters);
        EXPECT_EQ(live.active_avatar_id, "Duck");
        EXPECT_EQ(profile_of(live, "Duck").nickname, "Quackers");
        EXPECT_EQ(stored_characters().active_avatar_id, "Duck");
        // The configuration holds the built-in id.
        const auto config = rig.app.state->device_config.snapshot();
        EXPECT_EQ(config.persona.avatar_id, settings::normalize_avatar_id("Duck"));
        EXPECT_EQ(config.persona.avatar_id, "duck");
        EXPECT_EQ(config.persona.custom_name, "Quackers");
        // value_or turns a missing time into an empty text, so an unset and an empty updated_at
        // both fail here.
        EXPECT_FALSE(config.updated_at.value_or("").empty());
        EXPECT_TRUE(std::filesystem::exists(settings::device_config_path()));
        EXPECT_TRUE(emitted(rig, platform::kEventCharacters));
        EXPECT_TRUE(emitted(rig, platform::kEventDeviceConfig));

        auto sent = requests_of(rig, "set_persona");
        ASSERT_EQ(sent.size(), 1u);
        const json& req = sent[0];
        EXPECT_EQ(req["avatar_id"], "Duck");
        EXPECT_EQ(req["avatar_name"], "Quackers");
        // The call gives no role bindings, yet the clock still receives all three, taken from the
        // store.
        EXPECT_EQ(req["role_claude"], live.role_claude);
        EXPECT_EQ(req["role_codex"], live.role_codex);
        EXPECT_EQ(req["role_antigravity"], live.role_antigravity);
        ASSERT_TRUE(req["unix_ts"].is_number_unsigned());
        EXPECT_GE(req["unix_ts"].get<std::uint64_t>(), before);
        EXPECT_LE(req["unix_ts"].get<std::uint64_t>(), after);
        // The offset is negative west of Greenwich, so this asks for any integer, where the time
        // above must be an unsigned one.
        ASSERT_TRUE(req["tz_offset_min"].is_number_integer());
        EXPECT_EQ(req["tz_offset_min"].get<std::int64_t>(), util::now_with_tz_offset().tz_offset_min);

        // On the wire, the members come in ascending byte order.
        const auto texts = route.usb ? usb_mcp_texts(rig) : lan_bodies(rig, "/api/v1/agent/mcp");
        ASSERT_EQ(texts.size(), 1u);
        const std::string& t = texts[0];
        // Holds where each quoted key starts in the raw text. The quotes keep a key from matching
        // inside a longer word.
        std::vector<std::size_t> at;
        for (const char* key : {"\"action\"", "\"avatar_greeting\"", "\"avatar_id\"", "\"avatar_name\"",
                                "\"role_antigravity\"", "\"role_claude\"", "\"role_codex\"", "\"tz_offset_min\"",
                                "\"unix_ts\""}) {
            at.push_back(t.find(key));
            // npos is the largest size_t, so if the last key were missing the positions would
            // still count as sorted. This check is what catches that.
            EXPECT_NE(at.back(), std::string::npos) << key << " in " << t;
        }
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << t;
        // Nine keys were found above and the object has nine members, so nothing else travels with
        // them.
        EXPECT_EQ(json::parse(t).size(), 9u) << t;
    }
}

TEST(SetClockPersona, BlankIdMeansNovaAndAnUnknownIdGetsTheDefaultProfile) {
    ClockCommandRig rig(false);
    rig.route("http");
    // Two spaces are a present but blank id. It is accepted and becomes "nova", whereas leaving
    // the key out is an error, as ArgumentErrorsChangeNothing shows.
    ASSERT_TRUE(rig.call("set_clock_persona", {{"avatarId", "  "}}));
    auto live = settings::character_store_snapshot(rig.app.state->characters);
    EXPECT_EQ(live.active_avatar_id, "nova");
    EXPECT_EQ(requests_of(rig, "set_persona").back()["avatar_id"], "nova");

    ASSERT_TRUE(rig.call("set_clock_persona", {{"avatarId", "zebra"}, {"greeting", " Hi "}}));
    live = settings::character_store_snapshot(rig.app.state->characters);
    // An id outside the built-in set is accepted too. The expected profile is built in the
    // system's language, so the test does not depend on the machine it runs on.
    const auto expected = settings::default_companion_profile("zebra", settings::detect_system_language());
    const auto p = profile_of(live, "zebra");
    EXPECT_EQ(p.nickname, expected.nickname);
    // The literal name holds for English alone; on other systems the comparison above has to do.
    if (settings::detect_system_language() == "en") {
        EXPECT_EQ(p.nickname, "My Companion");
    }
    EXPECT_EQ(p.greeting, "Hi");
    EXPECT_EQ(p.tts_rate, expected.tts_rate);
    const json req = requests_of(rig, "set_persona").back();
    EXPECT_EQ(req["avatar_id"], "zebra");
    EXPECT_EQ(req["avatar_name"], expected.nickname);
    EXPECT_EQ(req["avatar_greeting"], "Hi");
}

TEST(SetClockPersona, RateBoundsAndWhatEmptyTextsDo) {
    struct Case {
        std::uint32_t given;
        std::uint32_t stored;
    };
    // Rates are pulled into 90 to 320 and not refused: 89 is stored as 90, 321 as 320, and both
    // limits stay as they are. The largest 32-bit value must end at 320 as well, which would break
    // if it were turned into a negative number before the comparison.
    const Case cases[] = {{0, 90}, {40, 90}, {89, 90}, {90, 90}, {185, 185}, {320, 320}, {321, 320}, {500, 320},
                          {4294967295u, 320}};
    ClockCommandRig rig(false);
    rig.route("http");
    ASSERT_TRUE(rig.call("set_clock_persona", {{"avatarId", "fox"},
                                               {"nickname", "Rusty"},
                                               {"greeting", "Hello"},
                                               {"ttsVoice", "builtin:deep_male"},
                                               {"systemPrompt", "Be brief."},
                                               {"skills", {"a", " a ", "a"}},
                                               {"roleCodex", " fox "}}));
    // These calls carry nothing but the id and a rate. The checks after the loop then show that
    // nine saves with the other keys absent left the voice, prompt, skills and binding untouched.
    for (const auto& c : cases) {
        ASSERT_TRUE(rig.call("set_clock_persona", {{"avatarId", "fox"}, {"ttsRate", c.given}}));
        EXPECT_EQ(profile_of(settings::character_store_snapshot(rig.app.state->characters), "fox").tts_rate, c.stored)
            << c.given;
    }
    auto p = profile_of(settings::character_store_snapshot(rig.app.state->characters), "fox");
    EXPECT_EQ(p.tts_voice, "builtin:deep_male");
    EXPECT_EQ(p.system_prompt, "Be brief.");
    EXPECT_EQ(p.skills, (std::vector<std::string>{"a", " a ", "a"}));  // exactly as given
    // Bindings are trimmed, " fox " becoming "fox", while the skills above keep their spaces and
    // duplicates.
    EXPECT_EQ(settings::character_store_snapshot(rig.app.state->characters).role_codex, "fox");

    // Empty and blank: the greeting is cleared, the nickname, voice and
    // bindings are kept; null counts as absent.
    ASSERT_TRUE(rig.call("set_clock_persona", {{"avatarId", "fox"},
                                               {"nickname", ""},
                                               {"greeting", ""},
                                               {"ttsVoice", "  "},
                                               {"systemPrompt", nullptr},
                                               {"roleCodex", " "}}));
    const auto live = settings::character_store_snapshot(rig.app.state->characters);
    p = profile_of(live, "fox");
    EXPECT_EQ(p.nickname, "Rusty");
    EXPECT_EQ(p.greeting, "");
    EXPECT_EQ(p.tts_voice, "builtin:deep_male");
    EXPECT_EQ(p.system_prompt, "Be brief.");
    EXPECT_EQ(live.role_codex, "fox");
    // A cleared greeting is sent as an empty text and is not left out of the request.
    EXPECT_EQ(requests_of(rig, "set_persona").back()["avatar_greeting"], "");
}

TEST(SetClockPersona, CustomNameFollowsTheNickname) {
    ClockCommandRig rig(false);
    rig.route("http");
    // The built-in name is looked up in the language the configuration holds, because the nickname
    // is compared with the name in that language.
    const std::string ui_lang = rig.app.state->device_config.snapshot().system.ui_lang;
    const std::string builtin = settings::avatar_display_name("panda", ui_lang);
    ASSERT_FALSE(builtin.empty());

    // The avatar's own name in the clock's language, padded: no custom name.
    ASSERT_TRUE(rig.call("set_clock_persona", {{"avatarId", "panda"}, {"nickname", " " + builtin + " "}}));
    // A nickname equal to the built-in name after trimming is no custom name, so the field stays
    // empty.
    EXPECT_EQ(rig.app.state->device_config.snapshot().persona.custom_name, "");

    // 20 three-byte characters: cut to 15 of them (45 bytes), whole.
    std::string long_name;
    // This character takes three bytes in UTF-8. The limit is 47 bytes: 15 characters end at byte
    // 45, and a sixteenth would end at 48, so the cut falls back to 45 and does not split a
    // character.
    for (int i = 0; i < 20; ++i) long_name += "熊";
    ASSERT_EQ(long_name.size(), 60u);
    ASSERT_TRUE(rig.call("set_clock_persona", {{"avatarId", "panda"}, {"nickname", long_name}}));
    const auto config = rig.app.state->device_config.snapshot();
    EXPECT_EQ(config.persona.custom_name, long_name.substr(0, 45));
    // The cut applies to the configuration alone; the clock is sent all 60 bytes.
    EXPECT_EQ(requests_of(rig, "set_persona").back()["avatar_name"], long_name);

    // 47 and 48 ASCII bytes: the limit holds exactly.
    for (std::size_t n : {47u, 48u}) {
        const std::string name(n, 'p');
        ASSERT_TRUE(rig.call("set_clock_persona", {{"avatarId", "panda"}, {"nickname", name}}));
        EXPECT_EQ(rig.app.state->device_config.snapshot().persona.custom_name,
                  std::string(47, 'p'));
    }
}

TEST(SetClockPersona, UnreachableClockKeepsTheLocalChange) {
    for (const auto& route : kRoutes) {
        SCOPED_TRACE(route.name);
        sim::SerialSwitches silent;
        // The serial face is present but gives no replies, so the USB attempt fails by waiting in
        // vain and not for lack of a port.
        silent.silent = true;
        ClockCommandRig rig(route.usb, silent);
        rig.route(route.mode);
        if (!route.usb) rig.lan.set_fault("*", "/api/v1/agent/mcp", {.close_before_reply = true});
        else if (std::string(route.mode) == "auto") rig.lan.set_fault("*", "/api/v1/agent/mcp", {.status = 503});
        auto r = rig.call("set_clock_persona", {{"avatarId", "neko"}, {"nickname", "Mochi"}});
        ASSERT_FALSE(r);
        // When the LAN was the last route tried, its fixed message is the one reported. For USB
        // alone the wording is left open and the test asks just for some text.
        if (!route.usb || std::string(route.mode) == "auto") {
            EXPECT_EQ(r.error().text(), "HTTP MCP command failed");
        } else {
            EXPECT_FALSE(r.error().text().empty());
        }

        // Reading the files back shows that the save comes before the push and is not undone when
        // the push fails. A caller that gets an error here must not assume that nothing changed.
        const auto store = stored_characters();
        EXPECT_EQ(store.active_avatar_id, "neko");
        EXPECT_EQ(profile_of(store, "neko").nickname, "Mochi");
        const auto config = settings::load_device_config(settings::settings_snapshot(rig.app.state->settings), "neko");
        EXPECT_EQ(config.persona.avatar_id, "neko");
        EXPECT_EQ(config.persona.custom_name, "Mochi");
        EXPECT_TRUE(emitted(rig, platform::kEventCharacters));
        EXPECT_TRUE(emitted(rig, platform::kEventDeviceConfig));
    }
}

TEST(SetClockPersona, TheClocksRefusalIsAnAnswer) {
    for (const auto& route : kRoutes) {
        SCOPED_TRACE(route.name);
        ClockCommandRig rig(route.usb);
        rig.route(route.mode);
        rig.with_model([](sim::ClockModel& m) {
            // The simulated clock answers, but with ok set to false.
            m.uploads.reply_overrides["set_persona"] = json{{"ok", false}, {"error", "persona_locked"}};
        });
        auto r = rig.call("set_clock_persona", {{"avatarId", "bmo"}});
        // An answer that arrived counts as success of the command, whatever it says. Callers
        // therefore have to look at "ok" as well as at the error; a rejected call means that no
        // usable answer came.
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["ok"], false);
        EXPECT_EQ(settings::character_store_snapshot(rig.app.state->characters).active_avatar_id, "bmo");
    }
}

TEST(SetClockPersona, ArgumentErrorsChangeNothing) {
    struct Case {
        const char* name;
        json args;
        // Null where the exact wording is not fixed; the message must then merely contain "invalid
        // args".
        const char* error;
    };
    const Case cases[] = {
        {"no id", json::object(), "command set_clock_persona missing required key avatarId"},
        {"id a number", {{"avatarId", 3}}, nullptr},
        {"rate a text", {{"avatarId", "fox"}, {"ttsRate", "fast"}}, nullptr},
        {"rate negative", {{"avatarId", "fox"}, {"ttsRate", -1}}, nullptr},
        {"skills not texts", {{"avatarId", "fox"}, {"skills", {1, 2}}}, nullptr},
    };
    ClockCommandRig rig(false);
    rig.route("http");
    // One snapshot serves all the cases. The checks after the loop cover them together: no case
    // may have changed the store, reached the clock or raised an event.
    const auto before = settings::character_store_snapshot(rig.app.state->characters);
    for (const auto& c : cases) {
        auto r = rig.call("set_clock_persona", c.args);
        ASSERT_FALSE(r) << c.name;
        if (c.error) {
            EXPECT_EQ(r.error().text(), c.error) << c.name;
        } else {
            EXPECT_NE(r.error().text().find("invalid args"), std::string::npos) << r.error().text();
        }
    }
    EXPECT_EQ(settings::character_store_snapshot(rig.app.state->characters), before);
    EXPECT_TRUE(rig.lan.requests().empty());
    EXPECT_TRUE(rig.app.view.events().empty());
}

TEST(SetClockPersona, AStoreBeyondItsBoundsIsRefusedWhole) {
    ClockCommandRig rig(false);
    rig.route("http");
    const auto before = settings::character_store_snapshot(rig.app.state->characters);
    auto r = rig.call("set_clock_persona",
                      {{"avatarId", "fox"}, {"systemPrompt", std::string(64 * 1024 + 1, 'x')}});
    ASSERT_FALSE(r);
    // The message names the stored field, system_prompt, and not the argument key systemPrompt.
    EXPECT_NE(r.error().text().find("system_prompt"), std::string::npos) << r.error().text();
    EXPECT_EQ(settings::character_store_snapshot(rig.app.state->characters), before);
    EXPECT_TRUE(rig.lan.requests().empty());
}

// ---- upload_custom_avatar ----

TEST(UploadCustomAvatar, ThousandBytesTravelInThreeUsbChunksThenThePersonaSwitches) {
    ClockCommandRig rig;
    rig.route("usb");
    const auto picture = pattern(1000);
    auto r = rig.call("upload_custom_avatar",
                      {{"rleBytes", picture}, {"avatarName", " Pixel "}, {"greeting", "Hey"}, {"pngB64", "iVBORw=="},
                       {"ttsVoice", " builtin:clear_male "}, {"ttsRate", 500}});
    ASSERT_TRUE(r) << r.error().text();
    // The raw string needs its own delimiter j, because the detail text contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(*r, json::parse(R"j({"ok":true,"via":"usb","detail":"USB 自定义卡通形象已同步 (88×88, 1000 B RLE)","data":{"ok":true}})j"));

    const auto avatars = rig.received("avatar");
    ASSERT_EQ(avatars.size(), 1u);
    EXPECT_EQ(avatars[0].route, "usb");
    // Each offset is the number of bytes sent before that chunk: 0, 384 and 768. The last chunk
    // then holds 1000 - 768 = 232 bytes.
    EXPECT_EQ(avatars[0].offsets, (std::vector<std::uint64_t>{0, 384, 768}));
    EXPECT_EQ(avatars[0].bytes, std::string(picture.begin(), picture.end()));
    // The size is announced before the first chunk, and the name goes with the commit, already
    // trimmed from " Pixel ".
    EXPECT_EQ(avatars[0].begin, json::parse(R"({"action":"avatar_begin","width":88,"height":88,"rle_bytes":1000})"));
    EXPECT_EQ(avatars[0].finish, json::parse(R"({"action":"avatar_commit","avatar_name":"Pixel"})"));
    std::vector<std::size_t> sizes;
    // Measures the decoded bytes and not the text: a full chunk of 384 bytes is 512 characters in
    // Base64.
    for (const auto& req : requests_of(rig, "avatar_chunk"))
        sizes.push_back(sim::sim_base64_decode(req["data"].get<std::string>())->size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{384, 384, 232}));

    // Upload first, then the switch to the custom companion.
    const auto actions = actions_of(rig);
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), "set_persona");
    const json persona = requests_of(rig, "set_persona").back();
    EXPECT_EQ(persona["avatar_id"], "custom");
    EXPECT_EQ(persona["avatar_name"], "Pixel");
    EXPECT_EQ(persona["avatar_greeting"], "Hey");

    const auto store = stored_characters();
    EXPECT_EQ(store.active_avatar_id, "custom");
    const auto p = profile_of(store, "custom");
    EXPECT_EQ(p.nickname, "Pixel");
    EXPECT_EQ(p.greeting, "Hey");
    EXPECT_EQ(p.custom_png_b64, "iVBORw==");
    // The picture arrives as an array of numbers but is stored as Base64, next to the preview,
    // which is kept as it came.
    EXPECT_EQ(p.custom_rle_b64, util::base64_encode(picture));
    EXPECT_EQ(p.tts_voice, "builtin:clear_male");
    // The given 500 is pulled down to 320, the same upper limit that set_clock_persona applies.
    EXPECT_EQ(p.tts_rate, 320u);
    EXPECT_TRUE(emitted(rig, platform::kEventCharacters));
    // The configuration is the page's to save.
    EXPECT_FALSE(emitted(rig, platform::kEventDeviceConfig));
}

TEST(UploadCustomAvatar, LanHeadersCarryThePrintableNameOrCustom) {
    // The given name is trimmed first, and the plain header carries the result if it is printable
    // ASCII throughout. One other character, be it an accent, a tab or the delete byte, replaces
    // the whole header value with "custom".
    struct Case {
        const char* name;
        std::string given;
        std::string header;
    };
    const Case cases[] = {
        {"ascii", "Pixel Pal", "Pixel Pal"},
        {"printable edges", " ~!x ", "~!x"},
        {"non-ascii", "小像素", "custom"},
        {"accent", "Zoë", "custom"},
        {"tab inside", "a\tb", "custom"},
        {"delete byte", "a\x7f" "b", "custom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockCommandRig rig(false);
        rig.route("http");
        const auto picture = pattern(700);
        auto r = rig.call("upload_custom_avatar", {{"rleBytes", picture}, {"avatarName", c.given}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["ok"], true);
        EXPECT_EQ((*r)["via"], "http");
        EXPECT_EQ((*r)["detail"], "自定义卡通形象已同步 (88×88, 700 B RLE)");
        EXPECT_EQ((*r)["data"], json::parse(R"({"ok":true,"bytes":700})"));

        std::vector<sim::LanRequestRecord> posts;
        for (const auto& q : rig.lan.requests())
            if (q.path == "/api/v1/agent/custom-avatar") posts.push_back(q);
        ASSERT_EQ(posts.size(), 1u);
        const auto& q = posts[0];
        // Over the LAN the picture travels as raw bytes in a single body, without the chunks and
        // Base64 that USB needs.
        EXPECT_EQ(q.body, std::string(picture.begin(), picture.end()));
        EXPECT_EQ(q.header("Content-Type"), "application/octet-stream");
        const std::string name(util::trim_unicode(c.given));
        EXPECT_EQ(q.header("X-Avatar-Name"), c.header);
        // The second header carries the real name in every case, so "custom" in the first one
        // loses nothing.
        EXPECT_EQ(sim::sim_base64_decode(*q.header("X-Avatar-Name-B64")), name);
        EXPECT_EQ(q.header("X-Avatar-Width"), "88");
        EXPECT_EQ(q.header("X-Avatar-Height"), "88");
        // In this order.
        std::vector<std::string> order;
        for (const auto& [k, v] : q.headers)
            if (k.rfind("X-Avatar-", 0) == 0) order.push_back(k);
        EXPECT_EQ(order, (std::vector<std::string>{"X-Avatar-Name", "X-Avatar-Name-B64", "X-Avatar-Width",
                                                   "X-Avatar-Height"}));
        // The switch that follows is JSON and can hold any text, so it too uses the real name and
        // not the header's substitute.
        EXPECT_EQ(requests_of(rig, "set_persona").back()["avatar_name"], name);
    }
}

TEST(UploadCustomAvatar, HeadersNeverCarryLineBreaks) {
    // Below 0x80 is not enough: CR and LF would end the header.
    const auto headers = transport::custom_avatar_headers("evil\r\nX-Other: 1");
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[0].name, "X-Avatar-Name");
    EXPECT_EQ(headers[0].value, "custom");
    // The Base64 alphabet has neither CR nor LF, so the name can travel complete here without
    // ending the header.
    EXPECT_EQ(headers[1].value, util::base64_encode(std::string_view("evil\r\nX-Other: 1")));
    // Pinned: a small name's exact headers.
    const auto plain = transport::custom_avatar_headers("Hi");
    EXPECT_EQ(plain[0].value, "Hi");
    // "Hi" is the bytes 48 69 in hexadecimal; two bytes make three Base64 characters and one "="
    // of padding.
    EXPECT_EQ(plain[1].value, "SGk=");
    EXPECT_EQ(plain[2].name, "X-Avatar-Width");
    EXPECT_EQ(plain[3].name, "X-Avatar-Height");
}

TEST(UploadCustomAvatar, AutoFallsBackToTheLanAfterAUsbFailureAndUsbDoesNot) {
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "auto" : "usb");
        ClockCommandRig rig;
        rig.route(automatic ? "auto" : "usb");
        // The clock's replies are not examined: only a step that gets none fails the USB upload.
        rig.with_model([](sim::ClockModel& m) { m.uploads.silent_actions = {"avatar_commit"}; });
        auto r = rig.call("upload_custom_avatar", {{"rleBytes", pattern(10)}, {"avatarName", "Pix"}});
        if (automatic) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ((*r)["via"], "http");
            EXPECT_EQ(rig.lan.count("POST", "/api/v1/agent/custom-avatar"), 1u);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(rig.lan.count("POST", "/api/v1/agent/custom-avatar"), 0u);
            // A failed upload ends the command before the switch, so the clock is not told to show
            // a picture it may not have.
            EXPECT_TRUE(requests_of(rig, "set_persona").empty());
        }
        // Stored either way.
        EXPECT_EQ(profile_of(stored_characters(), "custom").custom_rle_b64, util::base64_encode(pattern(10)));
    }
}

TEST(UploadCustomAvatar, UsbTimeoutInModeUsbAndLanFailureAreRejected) {
    {
        sim::SerialSwitches silent;
        silent.silent = true;
        ClockCommandRig rig(true, silent);
        rig.route("usb");
        auto r = rig.call("upload_custom_avatar", {{"rleBytes", pattern(10)}, {"avatarName", "Pix"}});
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().text().empty());
        EXPECT_EQ(rig.lan.count("POST", "/api/v1/agent/custom-avatar"), 0u);
        // The custom companion is already active in the file although the upload failed, just as
        // set_clock_persona keeps its local change.
        EXPECT_EQ(stored_characters().active_avatar_id, "custom");
    }
    // Both statuses lead to the same message, so a caller cannot tell from the text which one the
    // clock gave.
    for (const int status : {404, 500}) {
        ClockCommandRig rig(false);
        rig.route("http");
        rig.lan.set_fault("POST", "/api/v1/agent/custom-avatar", {.status = status});
        auto r = rig.call("upload_custom_avatar", {{"rleBytes", pattern(10)}, {"avatarName", "Pix"}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "HTTP /api/v1/agent/custom-avatar failed");
        EXPECT_TRUE(requests_of(rig, "set_persona").empty());
        EXPECT_EQ(stored_characters().active_avatar_id, "custom");
    }
}

TEST(UploadCustomAvatar, AFailedPersonaSwitchStillAnswersOk) {
    for (const bool usb : {true, false}) {
        SCOPED_TRACE(usb ? "usb" : "lan");
        ClockCommandRig rig(usb);
        rig.route(usb ? "usb" : "http");
        rig.with_model([](sim::ClockModel& m) { m.refused_actions = {"set_persona"}; });
        // The picture has a path of its own on the LAN, so this fault hits the switch and leaves
        // the upload alone.
        if (!usb) rig.lan.set_fault("POST", "/api/v1/agent/mcp", {.close_before_reply = true});
        auto r = rig.call("upload_custom_avatar", {{"rleBytes", pattern(400)}, {"avatarName", "Pix"}});
        ASSERT_TRUE(r) << r.error().text();
        // Once the picture is on the clock the command counts as done; the result of the switch
        // does not alter the answer.
        EXPECT_EQ((*r)["ok"], true);
        EXPECT_EQ(rig.received("avatar").size(), 1u);
    }
}

TEST(UploadCustomAvatar, BlankNameGreetingAndPreviewKeepOrDefault) {
    ClockCommandRig rig(false);
    rig.route("http");
    // Sets the language that decides the default nickname, which is expected below in Chinese.
    rig.app.state->settings.write([](settings::DesktopSettings& s) { s.language = "zh-CN"; });
    ASSERT_TRUE(rig.call("upload_custom_avatar",
                         {{"rleBytes", pattern(20)}, {"avatarName", "Pix"}, {"greeting", "Hello"}, {"pngB64", "AAAA"}}));
    // The second call finds a stored profile, and its blank fields behave differently. The name
    // goes back to the language's default and does not stay "Pix", while the greeting and the
    // preview keep their old values. In set_clock_persona an empty greeting clears the stored one
    // instead.
    auto r = rig.call("upload_custom_avatar",
                      {{"rleBytes", pattern(30)}, {"avatarName", "  "}, {"greeting", "  "}, {"pngB64", "   "}});
    ASSERT_TRUE(r) << r.error().text();

    const std::string zh_name = settings::default_companion_profile("custom", "zh-CN").nickname;
    ASSERT_FALSE(zh_name.empty());
    const auto p = profile_of(stored_characters(), "custom");
    EXPECT_EQ(p.nickname, zh_name);
    EXPECT_EQ(p.greeting, "Hello");
    EXPECT_EQ(p.custom_png_b64, "AAAA");
    EXPECT_EQ(p.custom_rle_b64, util::base64_encode(pattern(30)));
    std::vector<sim::LanRequestRecord> posts;
    for (const auto& q : rig.lan.requests())
        if (q.path == "/api/v1/agent/custom-avatar") posts.push_back(q);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(sim::sim_base64_decode(*posts[1].header("X-Avatar-Name-B64")), zh_name);
    EXPECT_EQ(requests_of(rig, "set_persona").back()["avatar_name"], zh_name);
}

TEST(UploadCustomAvatar, EmptyPictureIsRefusedBeforeAnythingChanges) {
    // No route is chosen here, as the refusal comes before either one is used.
    ClockCommandRig rig;
    const auto before = settings::character_store_snapshot(rig.app.state->characters);
    auto r = rig.call("upload_custom_avatar", {{"rleBytes", json::array()}, {"avatarName", "Pix"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Custom avatar RLE bytes are empty");
    EXPECT_EQ(settings::character_store_snapshot(rig.app.state->characters), before);
    EXPECT_TRUE(rig.usb_lines().empty());
    EXPECT_TRUE(rig.lan.requests().empty());
    EXPECT_TRUE(rig.app.view.events().empty());

    // 256 does not fit in a byte. The valid 1 before it shows that each element counts, not just
    // the first.
    auto bad = rig.call("upload_custom_avatar", {{"rleBytes", {1, 256}}, {"avatarName", "Pix"}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find("rleBytes"), std::string::npos);
}

// ---- sync_clock_time ----

void clock_reported(ClockCommandRig& rig, const std::string& avatar_id, const std::string& wifi_ip = "") {
    auto d = rig.app.state->device_state.snapshot();
    d.avatar_id = avatar_id;
    d.wifi_ip = wifi_ip;
    rig.app.state->device_state.replace(d);
}

// Changes the active companion in the live state directly, so no command runs and no request
// reaches the clock.
void active_avatar(ClockCommandRig& rig, const std::string& id) {
    rig.app.state->characters.write([&](settings::CharacterStore& s) { s.active_avatar_id = id; });
}

TEST(SyncClockTime, TheClocksAvatarWinsAndTheLanguageGoesFirst) {
    for (const auto& route : kRoutes) {
        SCOPED_TRACE(route.name);
        ClockCommandRig rig(route.usb);
        rig.route(route.mode);
        // The two ids differ on purpose: the one in the request shows which source was used.
        active_avatar(rig, "neko");
        clock_reported(rig, "duck");
        const std::uint64_t before = unix_seconds();
        auto r = rig.call("sync_clock_time");
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["ok"], true);
        const auto persona = requests_of(rig, "set_persona");
        ASSERT_EQ(persona.size(), 1u);
        EXPECT_EQ(persona[0]["avatar_id"], "duck");
        const auto store = settings::character_store_snapshot(rig.app.state->characters);
        EXPECT_EQ(persona[0]["avatar_name"], profile_of(store, "duck").nickname);
        EXPECT_GE(persona[0]["unix_ts"].get<std::uint64_t>(), before);

        if (route.usb) {
            const auto actions = actions_of(rig);
            // Other requests may come between the two over USB, so the test fixes just the first
            // and the last. On the LAN the complete list of paths is compared.
            ASSERT_GE(actions.size(), 2u);
            EXPECT_EQ(actions.front(), "config_set");
            EXPECT_EQ(actions.back(), "set_persona");
        } else {
            std::vector<std::string> paths;
            for (const auto& q : rig.lan.requests()) paths.push_back(q.path);
            EXPECT_EQ(paths, (std::vector<std::string>{"/api/v1/system/lang", "/api/v1/agent/mcp"}));
        }
        // Nothing stored.
        EXPECT_FALSE(emitted(rig, platform::kEventCharacters));
        EXPECT_FALSE(emitted(rig, platform::kEventDeviceConfig));
        // The sync reads the stores without writing them: "duck" went to the clock, yet "neko"
        // remains the active companion.
        EXPECT_EQ(settings::character_store_snapshot(rig.app.state->characters).active_avatar_id, "neko");
    }
}

TEST(SyncClockTime, BlankClockAvatarUsesTheActiveOneAndUnknownIdsSendNova) {
    ClockCommandRig rig(false);
    rig.route("http");
    active_avatar(rig, "neko");
    for (const char* blank : {"", "   "}) {
        clock_reported(rig, blank);
        ASSERT_TRUE(rig.call("sync_clock_time"));
        EXPECT_EQ(requests_of(rig, "set_persona").back()["avatar_id"], "neko");
    }
    clock_reported(rig, "ghost");
    ASSERT_TRUE(rig.call("sync_clock_time"));
    const json req = requests_of(rig, "set_persona").back();
    const auto nova = settings::default_companion_character();
    // For an id without a profile, the id itself still goes out as reported. What comes from nova
    // is the name and the greeting.
    EXPECT_EQ(req["avatar_id"], "ghost");
    EXPECT_EQ(req["avatar_name"], nova.nickname);
    EXPECT_EQ(req["avatar_greeting"], nova.greeting);
}

TEST(SyncClockTime, AFailedLanguageStepStillAnswersOk) {
    ClockCommandRig rig(false);
    rig.route("http");
    // The language step fails with a status while the persona path stays healthy, so the answer
    // shows what the first step alone can do to the result.
    rig.lan.set_fault("POST", "/api/v1/system/lang", {.status = 500});
    auto r = rig.call("sync_clock_time");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["ok"], true);
    // The failed step is made once and not repeated.
    EXPECT_EQ(rig.lan.count("POST", "/api/v1/system/lang"), 1u);
    EXPECT_EQ(requests_of(rig, "set_persona").size(), 1u);

    // Over USB, a refused language too.
    ClockCommandRig usb;
    usb.route("usb");
    usb.with_model([](sim::ClockModel& m) { m.refused_actions = {"config_set"}; });
    auto u = usb.call("sync_clock_time");
    ASSERT_TRUE(u) << u.error().text();
    EXPECT_EQ((*u)["via"], "usb");
}

TEST(SyncClockTime, OnlyThePersonaPushRejects) {
    ClockCommandRig rig(false);
    rig.route("http");
    // The reverse of the test before: the language step gets through and the persona push gets no
    // reply, which rejects the command.
    rig.lan.set_fault("POST", "/api/v1/agent/mcp", {.close_before_reply = true});
    auto r = rig.call("sync_clock_time");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "HTTP MCP command failed");
}

TEST(SyncClockTime, WithoutAKnownAddressTheLanguageTriesOnlyTheConfiguredClock) {
    ClockCommandRig rig(false);
    rig.route("auto");
    // An address of spaces counts as none, so there is no second clock to try and the language is
    // posted a single time.
    clock_reported(rig, "", "   ");
    ASSERT_TRUE(rig.call("sync_clock_time"));
    EXPECT_EQ(rig.lan.count("POST", "/api/v1/system/lang"), 1u);
}

// ---- trigger_pet_interact ----

TEST(TriggerPetInteract, SendsTheOneActionByEveryRoute) {
    for (const auto& route : kRoutes) {
        SCOPED_TRACE(route.name);
        ClockCommandRig rig(route.usb);
        rig.route(route.mode);
        auto r = rig.call("trigger_pet_interact");
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["ok"], true);
        EXPECT_EQ((*r)["via"], route.usb ? "usb" : "http");
        const auto sent = rig.mcp_requests();
        // Exactly one request, compared whole below: a tap brings no time, language or persona
        // along.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], json::parse(R"({"action":"pet_interact"})"));
        // The model's own counter shows that the clock acted on the tap, and did so once.
        EXPECT_EQ(rig.with_model([](sim::ClockModel& m) { return m.pets; }), 1);
    }
}

TEST(TriggerPetInteract, FailuresReject) {
    ClockCommandRig rig(false);
    rig.route("http");
    rig.lan.set_fault("POST", "/api/v1/agent/mcp", {.close_before_reply = true});
    auto r = rig.call("trigger_pet_interact");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "HTTP MCP command failed");

    sim::SerialSwitches silent;
    silent.silent = true;
    ClockCommandRig usb(true, silent);
    usb.route("usb");
    auto u = usb.call("trigger_pet_interact");
    ASSERT_FALSE(u);
    // In mode "usb" a silent port is final: the tap is not tried over the LAN, although the rig
    // has a LAN face too.
    EXPECT_EQ(usb.lan.count("POST", "/api/v1/agent/mcp"), 0u);
}

}  // namespace
}  // namespace vantrel::app
