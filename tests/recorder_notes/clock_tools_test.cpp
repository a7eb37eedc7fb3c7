// The tool catalogue's switches file, the model-size reading and the advice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recorder_notes/clock_tools.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace vantrel::recorder_notes {
namespace {

namespace fs = std::filesystem;

// Turns a set of switched-off ids into the ids still on, in catalogue order, so tests can compare
// against kAllTools.
std::vector<std::string> enabled_ids(const std::set<std::string>& disabled) {
    std::vector<std::string> ids;
    for (const auto& row : clock_tool_catalog(disabled))
        if (row.enabled) ids.push_back(row.id);
    return ids;
}

// The order matters: it is the catalogue's own, and a test below removes set_timer by its index 2.
const std::vector<std::string> kAllTools = {"set_alarm",        "list_alarms", "set_timer",       "read_environment",
                                            "set_volume",       "set_brightness", "start_recording", "stop_recording"};

// Each test gets its own temporary home, so switches written by one cannot reach another. The path
// is spelled out here instead of taken from clock_tools_path, which lets the first test check that
// function.
struct ClockToolsFile : ::testing::Test {
    testing::TempHome home;
    fs::path file() const { return home.data_dir() / "clock_tools.json"; }
    std::string text() const { return testing::read_file(file()); }
};

// The file lists what is off, so a reading that fails yields the empty set and leaves every tool
// on.
TEST_F(ClockToolsFile, NoFileOrAnUnusableOneEnablesEveryTool) {
    EXPECT_EQ(clock_tools_path(), file());
    EXPECT_TRUE(load_clock_tools_state().empty());
    EXPECT_EQ(enabled_ids(load_clock_tools_state()), kAllTools);
    // Covers an empty file, text that is not JSON, a root that is not an object, a "disabled" that
    // is no array, a missing key, a repeated key and text after the object. With the repeated key,
    // the first list must not get through.
    for (const char* unusable : {"", "not json", "[\"set_timer\"]", "{\"disabled\":\"set_timer\"}",
                                 "{\"disabled\":null}", "{\"other\":[\"set_timer\"]}",
                                 "{\"disabled\":[\"set_timer\"],\"disabled\":[]}", "{\"disabled\":[\"a\"]} x"}) {
        testing::write_file(file(), unusable);
        EXPECT_TRUE(load_clock_tools_state().empty()) << unusable;
    }
}

// Elements that are not strings are skipped without spoiling the rest of the list. Ids are
// case-sensitive: "Set_Volume" is loaded but does not switch off set_volume.
TEST_F(ClockToolsFile, OnlyTextElementsCountAndUnknownIdsAreKeptButIgnored) {
    testing::write_file(file(), R"({"disabled":["set_timer",5,null,{"id":"set_alarm"},"Set_Volume","no_such_tool"]})");
    EXPECT_EQ(load_clock_tools_state(), (std::set<std::string>{"Set_Volume", "no_such_tool", "set_timer"}));
    auto ids = kAllTools;
    // Index 2 is set_timer, the one loaded id that matches the catalogue.
    ids.erase(ids.begin() + 2);
    EXPECT_EQ(enabled_ids(load_clock_tools_state()), ids);
}

TEST_F(ClockToolsFile, SizeBoundOnBothSides) {
    // Exactly 64 KiB reads; one byte more is the empty set.
    std::string at_bound = R"({"disabled":["set_timer"],"pad":")";
    const std::string tail = "\"}";
    // The padding is the limit minus the head and the tail, so the whole text lands exactly on the
    // limit. The extra "pad" member is ignored by the reader.
    at_bound += std::string(kClockToolsFileMaxBytes - at_bound.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(at_bound.size(), kClockToolsFileMaxBytes);
    testing::write_file(file(), at_bound);
    EXPECT_EQ(load_clock_tools_state(), std::set<std::string>{"set_timer"});
    // A trailing space is valid JSON whitespace, so the size alone can make this reading fail.
    testing::write_file(file(), at_bound + " ");
    EXPECT_TRUE(load_clock_tools_state().empty());
}

// Walks one file through a series of switches, each step building on the text left by the one
// before. The exact text is compared, including the two-space indent and the final newline.
TEST_F(ClockToolsFile, SwitchesRewriteTheWholeFileInItsExactForm) {
    // The blanks around the id are trimmed before it is stored.
    ASSERT_TRUE(set_clock_tool_enabled(" set_volume ", false));
    EXPECT_EQ(text(), "{\n  \"disabled\": [\n    \"set_volume\"\n  ]\n}\n");
    struct stat st{};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits; what remains is read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Enabling what is not off still rewrites the same text.
    fs::last_write_time(file(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The time is read back instead of reusing the computed value, because a file system may store
    // it more coarsely. Setting it an hour back makes a rewrite visible even with coarse time
    // stamps.
    const auto before = fs::last_write_time(file());
    ASSERT_TRUE(set_clock_tool_enabled("set_alarm", true));
    EXPECT_NE(fs::last_write_time(file()), before);
    EXPECT_EQ(text(), "{\n  \"disabled\": [\n    \"set_volume\"\n  ]\n}\n");

    // Switching on removes an id and switching off adds it. The second "list_alarms" adds no
    // duplicate, and the ids come out sorted, so list_alarms precedes set_timer although it was
    // switched off later.
    ASSERT_TRUE(set_clock_tool_enabled("set_volume", true));
    ASSERT_TRUE(set_clock_tool_enabled("set_timer", false));
    ASSERT_TRUE(set_clock_tool_enabled("list_alarms", false));
    ASSERT_TRUE(set_clock_tool_enabled("list_alarms", false));
    EXPECT_EQ(text(), "{\n  \"disabled\": [\n    \"list_alarms\",\n    \"set_timer\"\n  ]\n}\n");
    ASSERT_TRUE(set_clock_tool_enabled("set_timer", true));
    ASSERT_TRUE(set_clock_tool_enabled("list_alarms", true));
    // An empty list is written on one line, unlike a filled one.
    EXPECT_EQ(text(), "{\n  \"disabled\": []\n}\n");

    // Ids are not checked against the catalogue; a blank one is stored as "".
    ASSERT_TRUE(set_clock_tool_enabled("  ", false));
    ASSERT_TRUE(set_clock_tool_enabled("Zeta", false));
    // A non-ASCII id is written as raw bytes, not as an escape. It sorts after "Zeta" because its
    // first byte, 0xE9, is above 'Z' when bytes compare as unsigned, and the empty id sorts first.
    ASSERT_TRUE(set_clock_tool_enabled("\xE9\x97\xB9\xE9\x92\x9F", false));
    EXPECT_EQ(text(), "{\n  \"disabled\": [\n    \"\",\n    \"Zeta\",\n    \"\xE9\x97\xB9\xE9\x92\x9F\"\n  ]\n}\n");
}

// The switch starts from the empty set because the old text cannot be read, so the new file holds
// set_timer alone. The old bytes survive under another name.
TEST_F(ClockToolsFile, AnUnreadableFileIsKeptAsideWhenTheSwitchRewritesIt) {
    testing::write_file(file(), "{broken");
    ASSERT_TRUE(set_clock_tool_enabled("set_timer", false));
    EXPECT_EQ(load_clock_tools_state(), std::set<std::string>{"set_timer"});
    int kept = 0;
    // The directory is searched by prefix since the rest of the kept file's name is not fixed
    // here.
    for (const auto& e : fs::directory_iterator(home.data_dir()))
        if (e.path().filename().string().starts_with("clock_tools.json.corrupt-")) {
            ++kept;
            EXPECT_EQ(testing::read_file(e.path()), "{broken");
        }
    EXPECT_EQ(kept, 1);
}

// Three causes of failure in turn: no data directory, a text that is too large, and a target that
// cannot be replaced. After each one, what stood there before must be unchanged.
TEST_F(ClockToolsFile, FailuresLeaveTheOldFileWhole) {
    // A file where the data directory belongs.
    testing::write_file(home.path() / ".vantrel", "not a folder");
    auto made = set_clock_tool_enabled("set_timer", false);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), "Failed creating data dir: Not a directory");
    EXPECT_EQ(testing::read_file(home.path() / ".vantrel"), "not a folder");
    // The blocking file has to go first, or the following switches would fail at creating the
    // directory too.
    fs::remove(home.path() / ".vantrel");

    ASSERT_TRUE(set_clock_tool_enabled("set_timer", false));
    const std::string old = text();
    // An id that would make the file larger than its reader takes.
    auto too_big = set_clock_tool_enabled(std::string(kClockToolsFileMaxBytes, 'x'), false);
    // The id alone already fills the limit, so the JSON around it takes the text over. Refusing at
    // write time matters because the loader treats an oversized file as empty, which would switch
    // every tool back on.
    ASSERT_FALSE(too_big);
    EXPECT_TRUE(too_big.error().text().starts_with("Write clock_tools.json failed: file too large ("))
        << too_big.error().text();
    EXPECT_EQ(text(), old);
    // A folder in the file's place.
    fs::remove(file());
    fs::create_directory(file());
    auto over_folder = set_clock_tool_enabled("set_timer", false);
    ASSERT_FALSE(over_folder);
    // Only the start of the message is compared; the reason after it is left open.
    EXPECT_TRUE(over_folder.error().text().starts_with("Write clock_tools.json failed: ")) << over_folder.error().text();
    EXPECT_TRUE(fs::is_directory(file()));
}

// Byte order puts capitals first: 'B' is 0x42 and 'a' is 0x61. The last check reads the written
// text back into the same set.
TEST(ClockToolsFileText, WritesIdsInByteOrder) {
    EXPECT_EQ(*clock_tools_file_text({}), "{\n  \"disabled\": []\n}\n");
    EXPECT_EQ(*clock_tools_file_text({"b", "B", "a"}), "{\n  \"disabled\": [\n    \"B\",\n    \"a\",\n    \"b\"\n  ]\n}\n");
    EXPECT_EQ(read_clock_tools_text(*clock_tools_file_text({"b", "B", "a"})), (std::set<std::string>{"B", "a", "b"}));
}

// A token qualifies when it is a number followed by "b" in either case and lies within the bounds.
// One that does not qualify is skipped and the search goes on: in "x-1200b-0.1b-7b", 1200 is too
// large, 0.1 is not above the lower bound, and 7 is returned.
TEST(ModelSize, ReadsTheFirstQualifyingToken) {
    // Colon, dash, slash and underscore separate tokens, but a dot does not: "1.2.3b" stays one
    // token, fails as a number, and "2b" is found next. Near 1000, 32-bit floats lie about 0.00006
    // apart, so 1000.0001 rounds to a value above the bound while 1000.00001 becomes 1000 itself.
    const std::vector<std::pair<std::string, std::optional<float>>> cases = {
        {"qwen2.5:7b", 7.0f},
        {"Qwen2.5:14B", 14.0f},
        {"  llama3.2:3b  ", 3.0f},
        {"deepseek-r1:1.5b", 1.5f},
        {"x-1200b-0.1b-7b", 7.0f},
        {"tiny:0.3b", 0.3f},
        {"x:7.3b", 7.3f},
        // The bounds: above 0.1, at most 1000, compared as 32-bit floats.
        {"m:1000b", 1000.0f},
        {"m:1000.0001b", std::nullopt},
        {"m:1000.00001b", 1000.0f},  // the same float as 1000
        {"m:0.1b", std::nullopt},
        {"m:0.100000001b", std::nullopt},  // rounds to the float of 0.1
        {"m:0.1000001b", 0.1000001f},
        {"m:1e3b", 1000.0f},
        {"m:.5b", 0.5f},
        {"m:5.b", 5.0f},
        {"m:infb", std::nullopt},
        {"m:nanb", std::nullopt},
        {"m:1.2.3b-2b", 2.0f},
        {"b", std::nullopt},
        {"bb:b", std::nullopt},
        {"mistral", std::nullopt},
        {"llama3", std::nullopt},
        {"", std::nullopt},
        {"qwen/7b", 7.0f},
        {"qwen_7b", 7.0f},
        {"qwen\xE2\x80\xA2" "8b", 8.0f},  // a non-ASCII character separates
        {"7b\xC3\xA9", 7.0f},
    };
    for (const auto& [model, expected] : cases) EXPECT_EQ(model_size_b(model), expected) << model;
}

// The shortest digits that read back as the same float are wanted. Widening 0.3f to double first
// would print about 0.3000000119. Whole values carry no ".0".
TEST(ModelSize, ShortestFloatText) {
    EXPECT_EQ(shortest_float_text(0.3f), "0.3");
    EXPECT_EQ(shortest_float_text(7.3f), "7.3");
    EXPECT_EQ(shortest_float_text(14.0f), "14");
    EXPECT_EQ(shortest_float_text(1000.0f), "1000");
    EXPECT_EQ(shortest_float_text(1.5f), "1.5");
}

// One service and model as typed, with the expected value of each JSON member. params_b is held as
// text so that one field can express both a number and null.
struct ReadinessCase {
    std::string service;
    std::string model;
    std::string tier;
    std::string label;
    std::string params_b;  // as written in JSON
    int tools;
    std::string advice_zh;
    std::string advice_en;
};

// The service is trimmed and compared without case. "local" is judged by model size: below 7 is
// limited with 3 tools, from 7 to below 14 recommended with 6, and from 14 optimal with 8. An
// unreadable size gets the recommended tier with general advice. "openai" and any other service
// here, even "ollama", ignore the model's size.
TEST(ModelReadiness, FollowsServiceAndSize) {
    // The tier is chosen from the unrounded size and rounding affects only the advice: 13.9 is
    // written as 14B yet stays recommended. 32.5 becomes 33, where rounding halves to even would
    // give 32. The limited tier writes the size unrounded, as in 6.99B.
    const std::vector<ReadinessCase> cases = {
        {"Local ", "Qwen2.5:14B", "optimal", "Ollama · Qwen2.5:14B", "14", 8,
         "本地 14B 模型 Function Calling 非常稳定，可全开全部闹钟工具。",
         "Local 14B model handles full tool calling reliably (all 8 tools recommended)."},
        {"local", "qwen2.5:7b", "recommended", "Ollama · qwen2.5:7b", "7", 6,
         "本地 7B 达到推荐起步线，建议开启 5~6 个核心工具（闹钟/倒计时/音量/录音）。",
         "Local 7B meets the recommended baseline (enable 5-6 core tools)."},
        {"local", "llama3.2:3b", "limited", "Ollama · llama3.2:3b", "3", 3,
         "当前本地模型仅 3B (<7B)，多工具易出错，建议精简为 2~3 个工具或换用 qwen2.5:7b / 云端模型。",
         "Local 3B (<7B) may miss JSON tool schemas; keep 2-3 tools or switch to 7B+ / Cloud."},
        {"local", "mistral", "recommended", "Ollama · mistral", "null", 6,
         "建议使用 7B 以上本地模型（如 qwen2.5:7b / qwen3:8b）或云端模型以保证工具调用稳定。",
         "Use a 7B+ local model (e.g. qwen2.5:7b / qwen3:8b) or Cloud model for reliable tool calls."},
        {"LOCAL", "", "recommended", "Ollama (local)", "null", 6,
         "建议使用 7B 以上本地模型（如 qwen2.5:7b / qwen3:8b）或云端模型以保证工具调用稳定。",
         "Use a 7B+ local model (e.g. qwen2.5:7b / qwen3:8b) or Cloud model for reliable tool calls."},
        {"local", "  ", "recommended", "Ollama (local)", "null", 6,
         "建议使用 7B 以上本地模型（如 qwen2.5:7b / qwen3:8b）或云端模型以保证工具调用稳定。",
         "Use a 7B+ local model (e.g. qwen2.5:7b / qwen3:8b) or Cloud model for reliable tool calls."},
        {"local", "deepseek-r1:1.5b", "limited", "Ollama · deepseek-r1:1.5b", "1.5", 3,
         "当前本地模型仅 1.5B (<7B)，多工具易出错，建议精简为 2~3 个工具或换用 qwen2.5:7b / 云端模型。",
         "Local 1.5B (<7B) may miss JSON tool schemas; keep 2-3 tools or switch to 7B+ / Cloud."},
        {"local", "x-1200b-0.1b-7b", "recommended", "Ollama · x-1200b-0.1b-7b", "7", 6,
         "本地 7B 达到推荐起步线，建议开启 5~6 个核心工具（闹钟/倒计时/音量/录音）。",
         "Local 7B meets the recommended baseline (enable 5-6 core tools)."},
        {"local", "tiny:0.3b", "limited", "Ollama · tiny:0.3b", "0.3", 3,
         "当前本地模型仅 0.3B (<7B)，多工具易出错，建议精简为 2~3 个工具或换用 qwen2.5:7b / 云端模型。",
         "Local 0.3B (<7B) may miss JSON tool schemas; keep 2-3 tools or switch to 7B+ / Cloud."},
        // The tier edges, and halves away from zero once written whole.
        {"local", "m:6.99b", "limited", "Ollama · m:6.99b", "6.99", 3,
         "当前本地模型仅 6.99B (<7B)，多工具易出错，建议精简为 2~3 个工具或换用 qwen2.5:7b / 云端模型。",
         "Local 6.99B (<7B) may miss JSON tool schemas; keep 2-3 tools or switch to 7B+ / Cloud."},
        {"local", "x:7.3b", "recommended", "Ollama · x:7.3b", "7.3", 6,
         "本地 7B 达到推荐起步线，建议开启 5~6 个核心工具（闹钟/倒计时/音量/录音）。",
         "Local 7B meets the recommended baseline (enable 5-6 core tools)."},
        {"local", "m:7.5b", "recommended", "Ollama · m:7.5b", "7.5", 6,
         "本地 8B 达到推荐起步线，建议开启 5~6 个核心工具（闹钟/倒计时/音量/录音）。",
         "Local 8B meets the recommended baseline (enable 5-6 core tools)."},
        {"local", "m:13.9b", "recommended", "Ollama · m:13.9b", "13.9", 6,
         "本地 14B 达到推荐起步线，建议开启 5~6 个核心工具（闹钟/倒计时/音量/录音）。",
         "Local 14B meets the recommended baseline (enable 5-6 core tools)."},
        {"local", "m:32.5b", "optimal", "Ollama · m:32.5b", "32.5", 8,
         "本地 33B 模型 Function Calling 非常稳定，可全开全部闹钟工具。",
         "Local 33B model handles full tool calling reliably (all 8 tools recommended)."},
        {"openai", "qwen2.5:14b", "optimal", "OpenAI BYOK (gpt-4o-mini)", "null", 8,
         "自带 OpenAI Key 工具调用准确率高、延迟低，可开启全套闹钟与录音工具。",
         "OpenAI BYOK supports full hardware tool calling with low latency."},
        {" OpenAI", "", "optimal", "OpenAI BYOK (gpt-4o-mini)", "null", 8,
         "自带 OpenAI Key 工具调用准确率高、延迟低，可开启全套闹钟与录音工具。",
         "OpenAI BYOK supports full hardware tool calling with low latency."},
        {"vantrel", "llama3.2:3b", "optimal", "Vantrel Cloud", "null", 8,
         "云端模型原生支持全套闹钟/倒计时/温湿度/录音工具调用。",
         "Cloud AI natively supports all clock, timer, sensor, and recorder tools."},
        {"ollama", "llama3.2:3b", "optimal", "Vantrel Cloud", "null", 8,
         "云端模型原生支持全套闹钟/倒计时/温湿度/录音工具调用。",
         "Cloud AI natively supports all clock, timer, sensor, and recorder tools."},
    };
    for (const auto& c : cases) {
        const ModelReadiness r = model_readiness(c.service, c.model);
        // Going through the member table checks the JSON names along with the values.
        const util::OrderedJson j = util::write_members<util::OrderedJson>(r, kModelReadinessMembers);
        EXPECT_EQ(j["tier"], c.tier) << c.model;
        EXPECT_EQ(j["model_label"], c.label) << c.model;
        // Comparing the dumped text catches a float widened to double, where 6.99 would come out
        // with a long tail of digits.
        EXPECT_EQ(j["params_b"].dump(), c.params_b) << c.model;
        EXPECT_EQ(j["max_recommended_tools"], c.tools) << c.model;
        EXPECT_EQ(j["advice_zh"], c.advice_zh) << c.model;
        EXPECT_EQ(j["advice_en"], c.advice_en) << c.model;
    }
}

// Lookups by name cannot see the order of members, so the whole text is compared here.
TEST(ModelReadiness, WritesItsMembersInOrder) {
    EXPECT_EQ(util::dump_json(util::write_members<util::OrderedJson>(model_readiness("local", "x:7.3b"),
                                                                       kModelReadinessMembers)),
              R"({"tier":"recommended","model_label":"Ollama · x:7.3b","params_b":7.3,"max_recommended_tools":6,)"
              R"("advice_zh":"本地 7B 达到推荐起步线，建议开启 5~6 个核心工具（闹钟/倒计时/音量/录音）。",)"
              R"("advice_en":"Local 7B meets the recommended baseline (enable 5-6 core tools)."})");
}

}  // namespace
}  // namespace vantrel::recorder_notes
