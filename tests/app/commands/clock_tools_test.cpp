// The clock tool panel and the editions' tools through the dispatcher against
// the simulated clock: the catalogue and its switches, tool runs with their
// log and events, the Keyloft macro deck and the Tillbeam test order.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "sim/lan_http_sim.hpp"
#include "support/app_fixture.hpp"
#include "support/files.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;

// Runs the tool panel, macro and test order commands through the app's dispatcher while a
// simulated clock answers on loopback HTTP. The fixture points the stored clock address at that
// simulator, and the tests set its replies either in the shared model or as faults that override
// an endpoint. They then compare the command's answer, the request bodies that arrived and, for
// tool runs, the events shown to the page and the log of recent calls. Many answers are compared
// as exact text, so member order and error wording are part of what is held fixed.
constexpr const char* kToolCall = "tabberly://tool-call";
constexpr const char* kMacros = "/api/v1/keyloft/macros";

// The framework builds a new fixture for each test, so settings, log, events and clock model start
// fresh every time.
struct ToolsRig : ::testing::Test {
    testing::AppFixture app;
    // Declared before the simulator because members are initialised in order and the simulator is
    // built from this model.
    sim::ClockModelPtr model = sim::make_clock_model();
    sim::LanHttpSim lan{model};

    void SetUp() override { point_at(lan.base_url()); }

    // Only the configured address changes. Pointing it at a closed port makes a request fail in
    // the transport without any fault being set.
    void point_at(const std::string& url) {
        app.state->settings.write([&](settings::DesktopSettings& s) { s.clock_url = url; });
    }
    // For tests that look at values. Parsing loses the order of the members, so tests that care
    // about the exact text use app.call instead.
    Result<json> call(const std::string& name, const json& args = json::object()) {
        auto r = app.call(name, args);
        if (!r) return std::move(r).error();
        return json::parse(*r);
    }
    // An unexpected success comes back as "(answered ...)", so a comparison with an error text
    // fails and shows what was answered.
    std::string error_of(const std::string& name, const json& args) {
        auto r = app.call(name, args);
        return r ? "(answered " + *r + ")" : r.error().text();
    }
    std::vector<sim::PeerRequest> posts(const std::string& path) { return lan.peer().requests("POST", path); }
    // Other events are skipped, so the counts in the tests cover tool runs alone. The payloads
    // stay as text for exact comparison.
    std::vector<std::string> tool_call_events() {
        std::vector<std::string> out;
        for (const auto& e : app.view.events())
            if (e.name == kToolCall) out.push_back(e.payload_json);
        return out;
    }
    void set_tool_reply(const std::string& tool, sim::PeerReply reply) {
        // The HTTP simulator works on the same model, so replies are changed under its mutex, here
        // and in the two setters below.
        std::lock_guard lock(model->mutex);
        model->editions.tools.replies[tool] = std::move(reply);
    }
    void store_macros(const json& macros) {
        std::lock_guard lock(model->mutex);
        model->editions.keyloft.macros = macros;
    }
    void set_save_reply(const json& reply) {
        std::lock_guard lock(model->mutex);
        model->editions.keyloft.save_reply = reply;
    }
};

// Checks only the shape: seconds precision, with no zone suffix or fraction. The value itself
// changes from run to run.
bool is_local_timestamp(const std::string& text) {
    return std::regex_match(text, std::regex(R"j(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})j"));
}

// --- the catalogue and its switches ---

TEST_F(ToolsRig, StateAnswerIsTheCatalogueTheSwitchesAndTheAdvice) {
    app.state->settings.write([](settings::DesktopSettings& s) {
        // The capital letter and the trailing space are on purpose: the service must still be
        // recognised as the local one, or the model label and size below would not appear.
        s.ai_service = util::TextEnum<settings::AiService>::from_text("Local ");
        s.ollama_model = "Qwen2.5:14B";
    });
    // The id is trimmed before it is stored: the file read next holds "set_volume" without the
    // spaces.
    ASSERT_EQ(*app.call("set_clock_tool_enabled", {{"toolId", " set_volume "}, {"enabled", false}}), "null");
    // Only switched-off tools are written to the file. A tool that is not listed counts as on.
    EXPECT_EQ(testing::read_file(app.home.data_dir() / "clock_tools.json"),
              "{\n  \"disabled\": [\n    \"set_volume\"\n  ]\n}\n");
    auto state = app.call("get_clock_tools_state");
    ASSERT_TRUE(state) << state.error().text();
    // The comparison is on text because the member order is part of the answer: the rows keep
    // their declared order, while the free-form sample_args are sorted by key. The model size 14
    // is read from the "14B" in the model name, and set_volume is the one row that shows as off.
    EXPECT_EQ(*state,
              R"j({"tools":[)j"
              R"j({"id":"set_alarm","name":"定闹钟 (set_alarm)","description":"设置单次/每天/工作日闹钟，持久化到 TF 卡与 NVS",)j"
              R"j("category":"clock","enabled":true,"sample_args":{"hour":7,"label":"起床提醒","minute":30,"repeat":"once"}},)j"
              R"j({"id":"list_alarms","name":"查闹钟 (list_alarms)","description":"读取闹钟当前已设定的闹钟与倒计时状态",)j"
              R"j("category":"clock","enabled":true,"sample_args":{}},)j"
              R"j({"id":"set_timer","name":"倒计时 / 番茄钟 (set_timer)","description":"启动指定分钟或秒数的倒计时提醒（到点响铃）",)j"
              R"j("category":"clock","enabled":true,"sample_args":{"label":"专注倒计时","minutes":5}},)j"
              R"j({"id":"read_environment","name":"读温湿度 (read_environment)","description":"读取板载 CHT8325 传感器实时室内温度与湿度",)j"
              R"j("category":"sensor","enabled":true,"sample_args":{}},)j"
              R"j({"id":"set_volume","name":"调音量 (set_volume)","description":"调节闹钟喇叭音量 (0-100%) 或静音",)j"
              R"j("category":"device","enabled":false,"sample_args":{"mute":false,"volume":75}},)j"
              R"j({"id":"set_brightness","name":"调亮度 (set_brightness)","description":"调节 2.8 寸 IPS 屏幕背光亮度 (10-100%)",)j"
              R"j("category":"device","enabled":true,"sample_args":{"brightness":80}},)j"
              R"j({"id":"start_recording","name":"开启 TF 卡录音 (start_recording)","description":"启动 16kHz 长时录音并写入 256MB TF 卡",)j"
              R"j("category":"recorder","enabled":true,"sample_args":{}},)j"
              R"j({"id":"stop_recording","name":"停止录音 (stop_recording)","description":"停止并保存当前 TF 卡录音文件",)j"
              R"j("category":"recorder","enabled":true,"sample_args":{}}],)j"
              R"j("recent_calls":[],)j"
              R"j("model_readiness":{"tier":"optimal","model_label":"Ollama · Qwen2.5:14B","params_b":14,)j"
              R"j("max_recommended_tools":8,"advice_zh":"本地 14B 模型 Function Calling 非常稳定，可全开全部闹钟工具。",)j"
              R"j("advice_en":"Local 14B model handles full tool calling reliably (all 8 tools recommended)."}})j");

    // The defaults: the cloud brain.
    app.state->settings.replace(settings::default_desktop_settings());
    auto cloud = call("get_clock_tools_state");
    ASSERT_TRUE(cloud);
    EXPECT_EQ((*cloud)["model_readiness"]["model_label"], "Vantrel Cloud");
    // A cloud model has no known size, so the member is present but null.
    EXPECT_TRUE((*cloud)["model_readiness"]["params_b"].is_null());
}

// Saving a switch reports a file problem to the caller, while reading the switches does not: the
// panel must still open when the stored list cannot be read.
TEST_F(ToolsRig, SwitchCommandFailsWithTheFileTextsAndRefusesBadArguments) {
    // The data directory made impossible: a file where it belongs.
    std::filesystem::remove_all(app.home.data_dir());
    testing::write_file(app.home.data_dir(), "not a folder");
    EXPECT_EQ(error_of("set_clock_tool_enabled", {{"toolId", "set_timer"}, {"enabled", false}}),
              "Failed creating data dir: Not a directory");
    // The failed save must leave whatever is in the way untouched.
    EXPECT_EQ(testing::read_file(app.home.data_dir()), "not a folder");
    // Unreadable: every tool on.
    auto state = call("get_clock_tools_state");
    ASSERT_TRUE(state);
    for (const auto& row : (*state)["tools"]) EXPECT_EQ(row["enabled"], true);

    // The data directory is still unusable at this point, yet the answer is about the arguments,
    // so they are checked before any file work.
    EXPECT_EQ(error_of("set_clock_tool_enabled", {{"toolId", "set_timer"}}),
              "command set_clock_tool_enabled missing required key enabled");
    EXPECT_EQ(error_of("set_clock_tool_enabled", {{"toolId", 5}, {"enabled", true}}),
              "invalid args `toolId` for command `set_clock_tool_enabled`: invalid type: integer `5`, expected a string");
}

// --- running a tool ---

TEST_F(ToolsRig, ExecSendsArgsThenToolAndLogsTheReplyAsItCame) {
    // The members are given out of order and "ok" is false. The answer must come back sorted by
    // key at every level, and the call still succeeds, since the clock did reply.
    set_tool_reply("set_timer", sim::peer_json({{"ok", false}, {"z", 1}, {"error", "busy"}, {"a", {{"y", 2}, {"b", 1}}}}));
    auto r = app.call("exec_clock_tool", {{"tool", "set_timer"}, {"args", {{"minutes", 5}, {"label", "专注"}}}});
    ASSERT_TRUE(r) << r.error().text();
    // The reply itself, not wrapped.
    EXPECT_EQ(*r, R"j({"a":{"b":1,"y":2},"error":"busy","ok":false,"z":1})j");
    auto sent = posts("/api/v1/tools/exec");
    ASSERT_EQ(sent.size(), 1u);
    // The body is sorted by key, which puts "args" before "tool".
    EXPECT_EQ(sent[0].body, R"j({"args":{"label":"专注","minutes":5},"tool":"set_timer"})j");

    // Null is a given value, not a missing argument: it is sent to the clock and logged as null.
    ASSERT_TRUE(app.call("exec_clock_tool", {{"tool", "list_alarms"}, {"args", nullptr}}));
    sent = posts("/api/v1/tools/exec");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, R"j({"args":null,"tool":"list_alarms"})j");

    const auto events = tool_call_events();
    ASSERT_EQ(events.size(), 2u);
    const json first = json::parse(events[0]);
    // The time cannot be predicted, so its shape is checked first and the value is then spliced
    // into the expected text, which lets the rest of the event be compared exactly.
    ASSERT_TRUE(is_local_timestamp(first["timestamp"])) << events[0];
    EXPECT_EQ(events[0], R"j({"timestamp":")j" + first["timestamp"].get<std::string>() +
                             R"j(","tool":"set_timer","args":{"label":"专注","minutes":5},"ok":false,)j"
                             R"j("summary":"{\"a\":{\"b\":1,\"y\":2},\"error\":\"busy\",\"ok\":false,\"z\":1}"})j");
    const json second = json::parse(events[1]);
    EXPECT_EQ(second["args"], nullptr);
    EXPECT_EQ(second["ok"], true);
    // The summary is the reply as text, so the page can show it without knowing the tool.
    EXPECT_EQ(second["summary"], R"j({"ok":true,"tool":"list_alarms"})j");

    // The log holds the same entries, newest first.
    auto state = call("get_clock_tools_state");
    ASSERT_TRUE(state);
    ASSERT_EQ((*state)["recent_calls"].size(), 2u);
    EXPECT_EQ((*state)["recent_calls"][0], second);
    EXPECT_EQ((*state)["recent_calls"][1], first);
}

// A run counts as failed only when the reply is an object whose "ok" is the boolean false. Similar
// values such as "no" and 0 do not count, nor does a false nested in an array or a bare false as
// the whole reply.
TEST_F(ToolsRig, OnlyAnOkOfFalseCountsAsAFailedRun) {
    struct Case {
        sim::PeerReply reply;
        std::string answer;
        bool ok;
    };
    // A body that is not JSON is wrapped with "ok" true and its text under "raw", so plain text
    // and even an empty 204 reply become successful runs.
    const std::vector<Case> cases = {
        {sim::peer_json({{"ok", "no"}}), R"j({"ok":"no"})j", true},
        {sim::peer_json({{"ok", 0}}), R"j({"ok":0})j", true},
        {sim::peer_json({{"result", 21.5}}), R"j({"result":21.5})j", true},
        {sim::peer_json(json::array({1, {{"ok", false}}})), R"j([1,{"ok":false}])j", true},
        {sim::peer_json(false), "false", true},
        {sim::PeerReply{200, "text/plain", "done"}, R"j({"ok":true,"raw":"done"})j", true},
        {sim::PeerReply{204, "text/plain", ""}, R"j({"ok":true,"raw":""})j", true},
        {sim::peer_json({{"ok", false}}), R"j({"ok":false})j", false},
    };
    for (const auto& c : cases) {
        set_tool_reply("read_environment", c.reply);
        // The fixture is shared by all cases, so old events are dropped to keep the check for a
        // single event valid.
        app.view.clear_events();
        auto r = app.call("exec_clock_tool", {{"tool", "read_environment"}, {"args", json::object()}});
        ASSERT_TRUE(r) << c.answer << ": " << r.error().text();
        EXPECT_EQ(*r, c.answer);
        const auto events = tool_call_events();
        ASSERT_EQ(events.size(), 1u);
        const json entry = json::parse(events[0]);
        EXPECT_EQ(entry["ok"], c.ok) << c.answer;
        EXPECT_EQ(entry["summary"], c.answer);
    }
}

// The switches do not guard the command: a tool that is turned off still runs when it is called by
// name, and the clock decides about unknown names.
TEST_F(ToolsRig, ExecSendsAnyToolWhateverItsSwitchSays) {
    ASSERT_TRUE(app.call("set_clock_tool_enabled", {{"toolId", "set_alarm"}, {"enabled", false}}));
    auto r = call("exec_clock_tool", {{"tool", "set_alarm"}, {"args", {{"hour", 7}}}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, json({{"ok", true}, {"tool", "set_alarm"}}));
    auto unknown = call("exec_clock_tool", {{"tool", " Not A Tool "}, {"args", "text"}});
    ASSERT_TRUE(unknown);
    // The refusal comes from the clock, so it is an ordinary answer to the caller and not an error
    // of the command.
    EXPECT_EQ(*unknown, json({{"ok", false}, {"error", "unknown_tool"}}));
    const auto sent = posts("/api/v1/tools/exec");
    ASSERT_EQ(sent.size(), 2u);
    // The tool name is sent and logged exactly as given, unlike the id in the switch command,
    // which is trimmed. The arguments may be any JSON value, here a string.
    EXPECT_EQ(sent[1].body, R"j({"args":"text","tool":" Not A Tool "})j");
    EXPECT_EQ(json::parse(tool_call_events().back())["tool"], " Not A Tool ");
}

// Run 21 pushes out run 1. Entry k then holds volume 21 - k: entry 0 is the newest with 21, and
// entry 19 is the oldest left with 2. The limit applies to the log alone, as all 21 events are
// sent.
TEST_F(ToolsRig, TheLogKeepsTheNewestTwenty) {
    for (int i = 1; i <= 21; ++i)
        ASSERT_TRUE(app.call("exec_clock_tool", {{"tool", "set_volume"}, {"args", {{"volume", i}}}}));
    EXPECT_EQ(tool_call_events().size(), 21u);
    auto state = call("get_clock_tools_state");
    ASSERT_TRUE(state);
    const json& calls = (*state)["recent_calls"];
    ASSERT_EQ(calls.size(), 20u);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(calls[k]["args"]["volume"], 21 - k);
}

// Failed runs must leave a trace too, whether the clock answered with an error status or could not
// be reached. Each gives one event and one log entry, with the error text as the summary.
TEST_F(ToolsRig, FailedRunsAreLoggedAndAnnouncedOnce) {
    lan.set_fault("POST", "/api/v1/tools/exec", sim::LanFault{.status = 500, .body = "tool crashed"});
    EXPECT_EQ(error_of("exec_clock_tool", {{"tool", "set_timer"}, {"args", {{"minutes", 1}}}}), "HTTP 500: tool crashed");
    lan.clear_faults();

    point_at("http://127.0.0.1:1");
    const std::string failure = error_of("exec_clock_tool", {{"tool", "stop_recording"}, {"args", json::object()}});
    // The rest of the text depends on the network library, so only the prefix is fixed. The whole
    // text is compared with the logged summary further down.
    EXPECT_TRUE(failure.starts_with("http_err: ")) << failure;

    const auto events = tool_call_events();
    ASSERT_EQ(events.size(), 2u);
    const json status = json::parse(events[0]);
    EXPECT_EQ(status["ok"], false);
    EXPECT_EQ(status["summary"], "HTTP 500: tool crashed");
    const json closed = json::parse(events[1]);
    EXPECT_EQ(closed["tool"], "stop_recording");
    EXPECT_EQ(closed["ok"], false);
    EXPECT_EQ(closed["summary"], failure);
    auto state = call("get_clock_tools_state");
    ASSERT_TRUE(state);
    ASSERT_EQ((*state)["recent_calls"].size(), 2u);
    EXPECT_EQ((*state)["recent_calls"][0], closed);
}

// A null "args" is accepted but a null "tool" is not, because the name must be a string. When an
// argument is refused, nothing is sent, logged or announced.
TEST_F(ToolsRig, ExecArgumentsAreBothRequired) {
    EXPECT_EQ(error_of("exec_clock_tool", {{"tool", "set_timer"}}), "command exec_clock_tool missing required key args");
    EXPECT_EQ(error_of("exec_clock_tool", {{"args", nullptr}}), "command exec_clock_tool missing required key tool");
    EXPECT_EQ(error_of("exec_clock_tool", {{"tool", nullptr}, {"args", nullptr}}),
              "invalid args `tool` for command `exec_clock_tool`: invalid type: null, expected a string");
    EXPECT_TRUE(posts("/api/v1/tools/exec").empty());
    EXPECT_TRUE(tool_call_events().empty());
}

// --- the Keyloft macro deck ---

json slot(int n, const std::string& label = "", const std::string& action = "", const std::string& keys = "") {
    // The empty defaults stand for fields the user left blank, which the commands fill in.
    return json{{"slot", n}, {"label", label}, {"action", action}, {"keys", keys}};
}

// The checks run in a fixed order: address, argument types, number of slots, then each slot in
// turn for range and repetition.
TEST_F(ToolsRig, SaveRefusesBadListsBeforeAnyRequest) {
    json seven = json::array();
    // The modulo keeps each index within 0..5, so the range check cannot be what refuses the list.
    // The seventh entry repeats slot 0, and the error about the count shows that the count is
    // checked first.
    for (int i = 0; i < 7; ++i) seven.push_back(slot(i % 6));
    // Within a list the first bad entry wins: 2, 2, 6 reports the repeated 2, while 6, 2, 2
    // reports the 6. Slot 300 fails earlier, as it does not fit in eight bits, whereas 6 is a
    // valid number and fails only the range check.
    const std::vector<std::pair<json, std::string>> cases = {
        {seven, "Keyloft 宏槽位数量必须为 1~6 个，当前为 7"},
        {json::array(), "Keyloft 宏槽位数量必须为 1~6 个，当前为 0"},
        {json::array({slot(1), slot(6)}), "宏槽位索引越界: 6（允许范围 0..5）"},
        {json::array({slot(2), slot(2)}), "存在重复的宏槽位编号: 2"},
        {json::array({slot(2), slot(2), slot(6)}), "存在重复的宏槽位编号: 2"},
        {json::array({slot(6), slot(2), slot(2)}), "宏槽位索引越界: 6（允许范围 0..5）"},
        {json::array({json::array({1, "a", "b", "c", "d"})}),
         "invalid args `macros` for command `keyloft_save_macros`: invalid length 5, expected struct KeyloftMacroSlot "
         "with 4 elements"},
        {json::array({json{{"slot", 300}}}),
         "invalid args `macros` for command `keyloft_save_macros`: invalid value: integer `300`, expected u8"},
        {json::array({json{{"label", 1}}}),
         "invalid args `macros` for command `keyloft_save_macros`: invalid type: integer `1`, expected a string"},
        {json::object(), "invalid args `macros` for command `keyloft_save_macros`: invalid type: map, expected a sequence"},
    };
    for (const auto& [macros, error] : cases) EXPECT_EQ(error_of("keyloft_save_macros", {{"macros", macros}}), error);
    EXPECT_EQ(error_of("keyloft_save_macros", json::object()), "command keyloft_save_macros missing required key macros");
    // An address that is refused ends it first.
    EXPECT_EQ(error_of("keyloft_save_macros", {{"deviceUrl", "ftp://x"}, {"macros", json::array()}}),
              "不支持的设备协议: ftp（仅允许 http / https）");
    // None of the refused lists above may have reached the clock.
    EXPECT_TRUE(lan.requests().empty());
}

// A slot may be given as an object or as an array in the order slot, label, action, keys, with
// trailing parts left out. The list 3, 0, 5 is sent and answered as 0, 3, 5.
TEST_F(ToolsRig, SavePostsInSlotOrderAndAnswersTheClocksList) {
    auto r = app.call("keyloft_save_macros",
                      {{"macros", json::array({slot(3, "Copy", "", "cmd+c"), slot(0), json::array({5, "Paste", "text"})})}});
    ASSERT_TRUE(r) << r.error().text();
    const std::string url = lan.base_url();
    // The answer starts each slot with its number, in declared order, whereas the request body has
    // its members sorted by key. An empty label becomes "KEY 1" for slot 0, since the keys are
    // numbered from one.
    EXPECT_EQ(*r, R"j({"ok":true,"device_url":")j" + url +
                      R"j(","macros":[{"slot":0,"label":"KEY 1","action":"hotkey","keys":""},)j"
                      R"j({"slot":3,"label":"Copy","action":"hotkey","keys":"cmd+c"},)j"
                      R"j({"slot":5,"label":"Paste","action":"text","keys":""}]})j");
    const auto sent = posts(kMacros);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"j({"macros":[{"action":"hotkey","keys":"","label":"KEY 1","slot":0},)j"
                            R"j({"action":"hotkey","keys":"cmd+c","label":"Copy","slot":3},)j"
                            R"j({"action":"text","keys":"","label":"Paste","slot":5}]})j");
    // What the clock stored reads back the same way.
    auto fetched = app.call("keyloft_fetch_macros");
    ASSERT_TRUE(fetched) << fetched.error().text();
    // Fetching must give the same text as saving, address included, so the page can treat both
    // answers alike.
    EXPECT_EQ(*fetched, *r);
}

TEST_F(ToolsRig, SaveNormalisesLabelsActionsAndKeys) {
    // Each of these characters takes three bytes in UTF-8. The label limit counts characters, so
    // 40 are cut to 32, which is 96 bytes; a limit in bytes would cut the label shorter and might
    // split a character.
    std::string cjk40, cjk32, keys70;
    for (int i = 0; i < 40; ++i) cjk40 += "键";
    for (int i = 0; i < 32; ++i) cjk32 += "键";
    keys70.assign(70, 'k');
    auto r = call("keyloft_save_macros",
                  {{"macros", json::array({slot(4, "   "), slot(1, cjk40, "  ", keys70), slot(2, " a ", " macro ", " x ")})}});
    ASSERT_TRUE(r) << r.error().text();
    // A blank label on slot 4 becomes "KEY 5" and a blank action becomes "hotkey". Other texts are
    // trimmed, and keys are cut from 70 to 64.
    EXPECT_EQ((*r)["macros"], json::array({slot(1, cjk32, "hotkey", std::string(64, 'k')), slot(2, "a", "macro", "x"),
                                           slot(4, "KEY 5", "hotkey", "")}));
}

// The clock has already accepted the save by the time its reply is read, so a reply without a
// usable list is no error: the list that was sent is answered instead. A usable list from the
// clock takes precedence, and it is sorted and normalised like any other.
TEST_F(ToolsRig, SaveAnswerFallsBackToTheSentList) {
    const json sent_list = json::array({slot(0, "A", "hotkey", "a")});
    const json clock_list = json::array({slot(4, " Other ", "", "b"), slot(1, "B", "x", "")});
    const json good = json::array({slot(1, "B", "x", ""), slot(4, "Other", "hotkey", "b")});
    // Unusable means missing, null, empty, out of range or of the wrong type. An "ok" of "yes" or
    // no "ok" at all does not matter; only false makes a save fail.
    const std::vector<std::pair<json, json>> cases = {
        {json{{"ok", true}}, sent_list},
        {json{{"ok", true}, {"macros", json::array()}}, sent_list},
        {json{{"ok", true}, {"macros", json::array({slot(9)})}}, sent_list},
        {json{{"ok", true}, {"macros", json::array({json{{"slot", "x"}}})}}, sent_list},
        {json{{"ok", true}, {"macros", nullptr}}, sent_list},
        {json{{"ok", "yes"}, {"macros", clock_list}}, good},
        {json{{"macros", clock_list}}, good},
        {json::array({1, 2}), sent_list},
    };
    for (const auto& [reply, expected] : cases) {
        set_save_reply(reply);
        // The fallback is the list after normalising, so " A " comes back as "A" and the empty
        // action as "hotkey".
        auto r = call("keyloft_save_macros", {{"macros", json::array({slot(0, " A ", "", "a")})}});
        ASSERT_TRUE(r) << reply.dump() << ": " << r.error().text();
        EXPECT_EQ((*r)["macros"], expected) << reply.dump();
        EXPECT_EQ((*r)["ok"], true);
    }
    // A plain text body with status 200 is still a successful save.
    lan.set_fault("POST", kMacros, sim::LanFault{.status = 200, .body = "saved"});
    auto raw = call("keyloft_save_macros", {{"macros", sent_list}});
    ASSERT_TRUE(raw) << raw.error().text();
    EXPECT_EQ((*raw)["macros"], sent_list);
}

TEST_F(ToolsRig, SaveFailures) {
    set_save_reply(json{{"ok", false}, {"error", "flash_busy"}});
    EXPECT_EQ(error_of("keyloft_save_macros", {{"macros", json::array({slot(0)})}}), "保存 Keyloft 宏配置失败: flash_busy");
    // An error member that is not a string is ignored in favour of a fixed code.
    set_save_reply(json{{"ok", false}, {"error", 3}});
    EXPECT_EQ(error_of("keyloft_save_macros", {{"macros", json::array({slot(0)})}}),
              "保存 Keyloft 宏配置失败: save_macros_failed");
    lan.set_fault("POST", kMacros, sim::LanFault{.status = 503, .body = "later"});
    EXPECT_EQ(error_of("keyloft_save_macros", {{"macros", json::array({slot(0)})}}), "HTTP 503: later");
}

// Fetching is stricter than the answer to a save: there is no sent list to fall back on, so a bad
// list from the clock is an error.
TEST_F(ToolsRig, FetchReadsChecksAndNormalisesTheClocksList) {
    // Nothing stored: no "macros" in the reply.
    auto none = app.call("keyloft_fetch_macros", {{"deviceUrl", nullptr}});
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_EQ(*none, R"j({"ok":true,"device_url":")j" + lan.base_url() + R"j(","macros":[]})j");

    // Short arrays, missing members and unknown members are all accepted. What is missing is
    // filled in as for a save, and the slots are put in order.
    store_macros(json::array({json::array({5, "  "}), json{{"slot", 2}, {"keys", "k"}, {"extra", true}}}));
    auto list = call("keyloft_fetch_macros");
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ((*list)["macros"], json::array({slot(2, "KEY 3", "hotkey", "k"), slot(5, "KEY 6", "hotkey", "")}));

    store_macros(json::array());
    EXPECT_EQ((*call("keyloft_fetch_macros"))["macros"], json::array());

    json seven = json::array();
    // This list also holds slot 6, which is out of range, but the count is reported first.
    for (int i = 0; i < 7; ++i) seven.push_back(slot(i));
    store_macros(seven);
    EXPECT_EQ(error_of("keyloft_fetch_macros", json::object()), "Keyloft 宏槽位数量必须为 1~6 个，当前为 7");
    store_macros(json::array({slot(1), slot(1)}));
    EXPECT_EQ(error_of("keyloft_fetch_macros", json::object()), "存在重复的宏槽位编号: 1");
    store_macros(json::array({json::array({1, "a", "b", "c", "d"})}));
    EXPECT_EQ(error_of("keyloft_fetch_macros", json::object()),
              "解析 Keyloft 宏列表失败: invalid length 5, expected struct KeyloftMacroSlot with 4 elements");
    // A "macros" member that is null is an error, whereas a reply without the member gave an empty
    // list above.
    store_macros(nullptr);
    EXPECT_EQ(error_of("keyloft_fetch_macros", json::object()),
              "解析 Keyloft 宏列表失败: invalid type: null, expected a sequence");
    // One request for each fetch above: three that succeeded and four that were refused after
    // reading the reply. None is repeated or answered from memory.
    EXPECT_EQ(lan.count("GET", kMacros), 7u);
}

TEST_F(ToolsRig, FetchFailures) {
    // Sets the reply text directly, which allows bodies that the model cannot produce, such as
    // broken JSON or an object with a repeated member.
    const auto reply_with = [&](std::string body) {
        lan.set_fault("GET", kMacros, sim::LanFault{.status = 200, .body = std::move(body)});
    };
    reply_with(R"j({"ok":false})j");
    EXPECT_EQ(error_of("keyloft_fetch_macros", json::object()), "Keyloft 返回错误: device_returned_error");
    reply_with(R"j({"ok":false,"error":"not_keyloft"})j");
    EXPECT_EQ(error_of("keyloft_fetch_macros", json::object()), "Keyloft 返回错误: not_keyloft");
    // A repeated member: the strict reader refuses the reply.
    reply_with(R"j({"ok":true,"macros":[{"slot":1,"slot":2}]})j");
    EXPECT_EQ(error_of("keyloft_fetch_macros", json::object()), "json_err: duplicate field `slot`");
    reply_with(R"j([{"slot":1}])j");
    // An array at the top level has no "macros" member, so it reads as an empty list even though
    // its element looks like a slot.
    EXPECT_EQ(*call("keyloft_fetch_macros"), json::parse(R"j({"ok":true,"device_url":")j" + lan.base_url() +
                                                          R"j(","macros":[]})j"));
    reply_with("not json");
    EXPECT_TRUE(error_of("keyloft_fetch_macros", json::object()).starts_with("json_err: "));
    lan.set_fault("GET", kMacros, sim::LanFault{.status = 404});
    // With no body to quote, the error ends after the status.
    EXPECT_EQ(error_of("keyloft_fetch_macros", json::object()), "HTTP 404");
}

// The configured address is closed, so a success can only come from the typed one.
TEST_F(ToolsRig, MacroCommandsUseTheTypedAddress) {
    point_at("http://127.0.0.1:1");
    const std::string typed = "127.0.0.1:" + std::to_string(lan.port());
    auto r = call("keyloft_fetch_macros", {{"deviceUrl", "  " + typed + "/ignored/path "}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["device_url"], "http://" + typed);
    auto saved = call("keyloft_save_macros", {{"deviceUrl", typed}, {"macros", json::array({slot(0)})}});
    ASSERT_TRUE(saved) << saved.error().text();
    // Blank: the configured address, which is closed.
    EXPECT_TRUE(error_of("keyloft_fetch_macros", {{"deviceUrl", "   "}}).starts_with("http_err: "));
}

// --- the Tillbeam test order ---

TEST_F(ToolsRig, TickerPostsTheDefaultOrder) {
    auto r = app.call("trigger_tillbeam_test_webhook");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, R"j({"ok":true,"via":"http","detail":"Tillbeam test webhook sent ($199.00 · Vantrel Test Order)",)j"
                  R"j("data":{"ok":true,"queued":true}})j");
    const auto sent = posts("/api/v1/ticker/webhook");
    ASSERT_EQ(sent.size(), 1u);
    // The amount goes out under two names and the currency is repeated as the symbol, so each pair
    // must change together.
    EXPECT_EQ(sent[0].body,
              R"j({"amount":"$199.00","amount_display":"$199.00","chime":"jinglet","currency":"USD","event":"order.paid",)j"
              R"j("label":"Vantrel Test Order","source":"tabberly-workshop","symbol":"USD"})j");
    // Blank and null arguments are the defaults too.
    ASSERT_TRUE(app.call("trigger_tillbeam_test_webhook",
                         {{"deviceUrl", " "}, {"amount", "  "}, {"currency", nullptr}, {"label", "\t"}}));
    // The second order must equal the first byte for byte: null, spaces and a tab all count as not
    // given, and a blank address means the configured one.
    EXPECT_EQ(posts("/api/v1/ticker/webhook")[1].body, sent[0].body);
}

// Values are trimmed but not interpreted: "12,5 €" need not be a number, and "usd" is not turned
// into capitals.
TEST_F(ToolsRig, TickerSendsGivenValuesTrimmedAndUnchecked) {
    auto r = call("trigger_tillbeam_test_webhook",
                  {{"amount", " 12,5 € "}, {"currency", " usd "}, {"label", " 新订单 "}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["detail"], "Tillbeam test webhook sent (12,5 € · 新订单)");
    const json order = json::parse(posts("/api/v1/ticker/webhook")[0].body);
    EXPECT_EQ(order, json({{"amount", "12,5 €"},
                           {"amount_display", "12,5 €"},
                           {"chime", "jinglet"},
                           {"currency", "usd"},
                           {"event", "order.paid"},
                           {"label", "新订单"},
                           {"source", "tabberly-workshop"},
                           {"symbol", "usd"}}));
}

// The outer "ok" says only that the request was delivered. A clock that answers "ok" false still
// gives a successful call with the refusal under "data", unlike the macro commands, which turn it
// into an error.
TEST_F(ToolsRig, TickerPassesAnyReplyOnButFailsOnTransport) {
    {
        std::lock_guard lock(model->mutex);
        model->editions.ticker.reply = json{{"ok", false}};
    }
    auto refused = call("trigger_tillbeam_test_webhook");
    ASSERT_TRUE(refused) << refused.error().text();
    EXPECT_EQ((*refused)["ok"], true);
    EXPECT_EQ((*refused)["data"], json({{"ok", false}}));

    lan.set_fault("POST", "/api/v1/ticker/webhook", sim::LanFault{.status = 200, .body = "chimed"});
    EXPECT_EQ((*call("trigger_tillbeam_test_webhook"))["data"], json({{"ok", true}, {"raw", "chimed"}}));
    lan.set_fault("POST", "/api/v1/ticker/webhook", sim::LanFault{.status = 502, .body = "gateway"});
    EXPECT_EQ(error_of("trigger_tillbeam_test_webhook", json::object()), "HTTP 502: gateway");
    // An address that contains a user name and password is refused for its form.
    EXPECT_EQ(error_of("trigger_tillbeam_test_webhook", {{"deviceUrl", "http://u:p@x"}}), "设备地址不允许包含账号密码凭证");
}

// The delays of 1.5 and 4.5 seconds lie equally far from the three-second limit, so a slow machine
// is unlikely to tip either case to the other side.
TEST_F(ToolsRig, TickerWaitsThreeSecondsAtMost) {
    // Well inside the limit: answered.
    lan.set_fault("POST", "/api/v1/ticker/webhook", sim::LanFault{.delay_ms = 1500, .times = 1});
    ASSERT_TRUE(app.call("trigger_tillbeam_test_webhook"));
    // Beyond it: the transport's failure.
    lan.set_fault("POST", "/api/v1/ticker/webhook", sim::LanFault{.delay_ms = 4500});
    // A timeout is reported with the same prefix as a refused connection, so callers need only one
    // way to recognise a transport failure.
    const std::string failure = error_of("trigger_tillbeam_test_webhook", json::object());
    EXPECT_TRUE(failure.starts_with("http_err: ")) << failure;
}

}  // namespace
}  // namespace vantrel::app
