// A typed message to vantrel-desktop --headless over its bridge, answered by
// the fake cloud's chat: the answer's text as the page receives it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "settings/settings_store.hpp"
#include "sim/cloud_sim.hpp"
#include "support/bridge_test_client.hpp"
#include "support/desktop_process.hpp"

namespace vantrel::app {
namespace {

using testing::DesktopProcess;
using testing::read_file;

// Runs the real executable as a separate process, so the test can steer it only through the
// settings file, the bridge and the simulated cloud's replies.
TEST(HeadlessApp, TypedMessageAnswerAsThePageReadsIt) {
    testing::TempHome home;
    sim::CloudSim cloud;
    cloud.add_account({"u1", "ann@x", "pw", "Ann", 40, nlohmann::json::array()});
    // The same token goes into cloud_api_token below; the two must stay equal for the desktop's
    // chat request to belong to this session.
    cloud.add_session("tok", "ann@x");
    auto desktop = settings::default_desktop_settings();
    desktop.language = "en";
    desktop.ai_service = settings::AiService::vantrel;
    desktop.cloud_base_url = cloud.base_url();
    desktop.cloud_api_token = "tok";
    desktop.clock_url = "http://127.0.0.1:1";
    desktop.transport_mode = "http";
    // This value comes back in the expected reply, as active_device_sku and as the repo of both
    // items.
    desktop.active_device_sku = "orb-4";
    // The settings must be on disk before the process below starts, since it shares no memory with
    // the test.
    ASSERT_TRUE(settings::write_settings_file(desktop));

    DesktopProcess app(home);
    // The port and token used for the request are read only after this wait has succeeded.
    ASSERT_TRUE(app.wait_ready()) << read_file(home.path() / "stdout.txt");
    testing::BridgeRequest request;
    // In this raw literal \n stays a JSON escape, so the parsed message has outer spaces, a blank
    // line and an indented second line. The expected transcript is "hello\nthere": ends trimmed,
    // the blank line and the indent gone.
    request.body = R"({"cmd":"assistant_send_message_cmd","args":{"message":" hello\n\n there "}})";
    request.headers = {{"Authorization", "Bearer " + app.token}, {"Content-Type", "application/json"}};
    const auto reply = testing::bridge_http(app.port, request);
    ASSERT_EQ(reply.status, 200) << reply.body;

    // Ids and times vary; everything else is fixed.
    std::string text = std::regex_replace(reply.body, std::regex(R"("id":"(usr|rep)_[0-9]+_[0-9]+")"), R"("id":"$1")");
    // The pattern takes only digits, T, colons and hyphens, so a time with a fraction or a zone
    // suffix stays as it is and fails the comparison.
    text = std::regex_replace(text, std::regex(R"("created_at":"[0-9T:-]+")"), R"("created_at":"T")");
    text = std::regex_replace(text, std::regex(R"("timestamp_ms":[0-9]+)"), R"("timestamp_ms":0)");
    // Both items share this run of fields; being a std::string, it also lets + join the literals
    // around it.
    const std::string item_tail = R"("repo":"orb-4","session_id":"",)";
    // Comparing the whole text pins the order of the keys and the nulls too, so a new or moved
    // field in the reply needs a change here.
    EXPECT_EQ(text,
              R"({"ok":true,"value":{"ok":true,"transcript":"hello\nthere","reply":"Hello from the cloud brain.",)"
              R"("source":"cloud","intent":{"decision":"none","follow_up_instruction":null},"confirmed_on_device":false,)"
              R"("dispatched_target":null,"tts_audio_b64":null,"snapshot":{"ok":true,"active_avatar_id":"nova",)"
              R"("persona_name":"Nova","skills":["ai_summary_confirm","terminal_dispatch","alarm_pomodoro",)"
              R"("daily_briefing","memo_intercom","smart_desk_iot"],"duplex_mode":"half_duplex",)"
              R"("active_device_sku":"orb-4","pending_confirm_count":0,"items":[)"
              R"({"id":"usr","role":"user","kind":"user_message","avatar_id":"nova","persona_name":"Nova",)"
              R"("agent":"User",)" + item_tail +
              R"("what_happened":"hello\nthere","needs_confirmation":null,"text":"hello\nthere","source":"user",)"
              R"("resolved":true,"resolution":null,"created_at":"T","timestamp_ms":0},)"
              R"({"id":"rep","role":"assistant","kind":"chat_reply","avatar_id":"nova","persona_name":"Nova",)"
              R"("agent":"Nova",)" + item_tail +
              R"("what_happened":"Hello from the cloud brain.","needs_confirmation":null,)"
              R"("text":"Hello from the cloud brain.","source":"cloud","resolved":true,"resolution":null,)"
              R"("created_at":"T","timestamp_ms":0}]},"error":null}})")
        << reply.body;
    // One typed message costs exactly one chat request; a repeated request would fail here even
    // with the right answer.
    EXPECT_EQ(cloud.count("POST", "/api/v1/cloud/chat"), 1u);

    // This is a wait status, not an exit code: WEXITSTATUS means something only once WIFEXITED
    // holds, hence the ASSERT before it.
    int status = app.stop();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vantrel::app
