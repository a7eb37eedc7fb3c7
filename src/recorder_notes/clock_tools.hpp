#pragma once
// The clock's language-model tools as the page shows them: the fixed
// catalogue, the user's switches (clock_tools.json, the ids switched off),
// advice on how many tools the configured model handles, and the recent
// calls. The switches are advice for the page: running a tool ignores them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "state/tool_call_log.hpp"
#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::recorder_notes {

struct ClockToolEntry {
    std::string id;
    std::string name;
    std::string description;
    std::string category;  // "clock", "sensor", "device" or "recorder"
    bool enabled = true;
    util::Json sample_args;  // an object
};

enum class ReadinessTier { optimal, recommended, limited };
std::string_view readiness_tier_text(ReadinessTier tier);
ReadinessTier readiness_tier_of(std::string_view text);

struct ModelReadiness {
    ReadinessTier tier = ReadinessTier::optimal;
    std::string model_label;
    std::optional<float> params_b;  // billions of parameters, read from the model name
    std::uint8_t max_recommended_tools = 8;
    std::string advice_zh;
    std::string advice_en;
};

struct ClockToolsState {
    std::vector<ClockToolEntry> tools;
    std::vector<state::ToolCallLogEntry> recent_calls;  // newest first
    ModelReadiness model_readiness;
};

// The float's shortest decimal text ("0.3", "14", "1.5").
std::string shortest_float_text(float value);

// The size member: the float in its shortest decimal form (14, 0.3), null
// when absent.
struct FloatAsShortest {
    Status read(std::optional<float>& out, const util::Json& v) const;
    template <class J>
    J write(const std::optional<float>& value) const {
        if (!value) return J(nullptr);
        return J::parse(shortest_float_text(*value));
    }
};

inline constexpr auto kClockToolEntryMembers = util::record_table<ClockToolEntry>(
    "ClockToolEntry", util::member("id", &ClockToolEntry::id), util::member("name", &ClockToolEntry::name),
    util::member("description", &ClockToolEntry::description), util::member("category", &ClockToolEntry::category),
    util::member("enabled", &ClockToolEntry::enabled),
    util::member("sample_args", &ClockToolEntry::sample_args, state::JsonAsIs{}));

inline constexpr auto kModelReadinessMembers = util::record_table<ModelReadiness>(
    "ModelReadiness",
    util::member("tier", &ModelReadiness::tier, util::EnumText<ReadinessTier>{readiness_tier_text, readiness_tier_of}),
    util::member("model_label", &ModelReadiness::model_label),
    util::member("params_b", &ModelReadiness::params_b, FloatAsShortest{}),
    util::member("max_recommended_tools", &ModelReadiness::max_recommended_tools),
    util::member("advice_zh", &ModelReadiness::advice_zh), util::member("advice_en", &ModelReadiness::advice_en));

inline ClockToolEntry clock_tool_entry_base() { return {}; }
inline state::ToolCallLogEntry tool_call_log_entry_base() { return {}; }

inline constexpr auto kClockToolsStateMembers = util::record_table<ClockToolsState>(
    "ClockToolsState",
    util::member("tools", &ClockToolsState::tools, util::nested_list(kClockToolEntryMembers, clock_tool_entry_base)),
    util::member("recent_calls", &ClockToolsState::recent_calls,
                 util::nested_list(state::kToolCallLogEntryMembers, tool_call_log_entry_base)),
    util::member("model_readiness", &ClockToolsState::model_readiness, util::nested(kModelReadinessMembers)));

inline constexpr std::string_view kClockToolsFileName = "clock_tools.json";
// One bound: the loader reads a larger file as the empty set and the writer
// refuses to write one.
inline constexpr std::size_t kClockToolsFileMaxBytes = 64u * 1024u;

// The eight tools in catalogue order, each enabled unless its id (exactly)
// is in `disabled`.
std::vector<ClockToolEntry> clock_tool_catalog(const std::set<std::string>& disabled);

// The size a model name gives: the first token (a run of ASCII letters,
// digits and ".") ending in "b" whose part before it reads as a 32-bit float
// above 0.1 and at most 1000.
std::optional<float> model_size_b(std::string_view model);

// The advice for a brain service and an Ollama model name.
ModelReadiness model_readiness(std::string_view ai_service, std::string_view ollama_model);

std::filesystem::path clock_tools_path();
// The ids in the file's "disabled" array (texts only); the empty set for
// anything the reader can't use.
std::set<std::string> read_clock_tools_text(std::string_view text);
std::set<std::string> load_clock_tools_state();
std::set<std::string> load_clock_tools_state(const std::filesystem::path& path);
// {"disabled": [...]} with two-space indentation and one line feed; ids in
// byte order.
Result<std::string> clock_tools_file_text(const std::set<std::string>& disabled);

// The whole answer of the tool panel.
ClockToolsState get_clock_tools_state(const state::AppState& state);
util::OrderedJson clock_tools_state_json(const ClockToolsState& value);

// Switches one id (trimmed) on or off and rewrites the file. Errors:
// "Failed creating data dir: ...", "Serialize error: ...",
// "Write clock_tools.json failed: ...".
Status set_clock_tool_enabled(std::string_view tool_id, bool enabled);
Status set_clock_tool_enabled(const std::filesystem::path& path, std::string_view tool_id, bool enabled);

}  // namespace vantrel::recorder_notes
