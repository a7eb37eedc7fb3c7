// The emitters of the events whose payloads the shell builds: the event name
// and the exact payload text the page receives.
#include "state/events.hpp"

#include "settings/settings_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/event_log.hpp"

namespace vantrel::state {
namespace {

using util::Json;

using ::vantrel::testing::EventLog;

// Sends values through the emitters into an EventLog, which keeps each event as a pair of name and
// payload text in the order sent. Expected payloads are either literal JSON or the output of the
// serialiser for that record, so a change in key order or spacing fails as well as a wrong value.
// The emitters take the sink as an argument, so no window is needed, and the last test swaps in
// one that fails.
TEST(Events, PayloadsAsThePageReadsThem) {
    EventLog c;
    media::ScreenCapture capture{2, 1, "AAAA", "0A1B2C3D", "usb"};
    ASSERT_TRUE(emit_mirror(c.sink(), capture));
    ASSERT_TRUE(emit_voice_fallback_tts(c.sink(), "语音"));
    util::OrderedJson card;
    card["title"] = "Done";
    card["x"] = 4;
    ASSERT_TRUE(emit_rich_card_trigger(c.sink(), card));

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"tabberly://mirror", R"({"width":2,"height":1,"rgba_b64":"AAAA","crc32":"0A1B2C3D","via":"usb"})"},
        {"tabberly://voice-fallback", R"({"kind":"tts","voice":"语音"})"},
        {"tabberly://rich-card-trigger", R"({"title":"Done","x":4})"},
    };
    EXPECT_EQ(c.events, expected);
}

TEST(Events, StateAndClockConfiguration) {
    EventLog c;
    auto state = transport::device_state_default();
    state.connected = true;
    state.wifi_ip = "192.168.1.20";
    ASSERT_TRUE(emit_device_state(c.sink(), state));
    auto config = settings::default_device_config();
    config.system.ui_lang = "ja";
    ASSERT_TRUE(emit_device_config(c.sink(), config));

    // Asserted before the indexing below, which would run past the end if an emit had logged
    // nothing.
    ASSERT_EQ(c.events.size(), 2u);
    EXPECT_EQ(c.events[0].first, "tabberly://state");
    EXPECT_EQ(c.events[0].second, *transport::device_state_to_json(state));
    const Json payload = Json::parse(c.events[0].second);
    // Pins the number of top-level members in the state payload. Adding or dropping a member of
    // the device state's JSON means changing this number too.
    EXPECT_EQ(payload.size(), 84u);
    EXPECT_EQ(payload["connected"], true);
    EXPECT_EQ(payload["wifi_ip"], "192.168.1.20");

    EXPECT_EQ(c.events[1].first, "tabberly://device-config");
    EXPECT_EQ(c.events[1].second, settings::device_config_to_json_string(config));
    EXPECT_EQ(Json::parse(c.events[1].second)["system"]["ui_lang"], "ja");
}

TEST(Events, RecordsAsThePageReadsThem) {
    EventLog c;
    auto desktop = settings::sanitize_desktop_settings(settings::default_desktop_settings());
    ASSERT_TRUE(emit_settings_changed(c.sink(), desktop));
    const auto store = settings::default_character_store_for_language("en");
    ASSERT_TRUE(emit_characters_changed(c.sink(), store));
    // Comparing the whole list checks the order and the number of events too, so a second or stray
    // announcement would fail.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"tabberly://settings", settings::write_settings_json(desktop)},
        {"tabberly://characters", settings::character_store_to_json(store)},
    };
    EXPECT_EQ(c.events, expected);
}

TEST(Events, AFailedEmitIsReported) {
    // A sink whose callback reports an error for whatever it is given. The emitters must hand that
    // failure back to their caller, both for the small payload built from a voice name and for the
    // full device state.
    platform::EventSink closed([](std::string_view, std::string) -> Status {
        return Error{"emit_failed", "window closed"};
    });
    EXPECT_FALSE(emit_voice_fallback_tts(closed, "x"));
    EXPECT_FALSE(emit_device_state(closed, transport::device_state_default()));
}

}  // namespace
}  // namespace vantrel::state
