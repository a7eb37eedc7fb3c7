/*
 * Builds the clock tools page's data: a fixed catalog of tools with their switches, the recent
 * calls, and a judgement of how well the chosen AI model copes with tool calls. Switches are
 * stored in a small JSON file that lists only the disabled ids, so a tool not named there is on.
 * Reading is forgiving and falls back to an empty set, while writing goes through a shape check
 * and a size limit. The readiness judgement depends only on the service and model texts in the
 * settings.
 */
#include "recorder_notes/clock_tools.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "settings/desktop_settings.hpp"
#include "settings/paths.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::recorder_notes {
namespace {

using util::Json;

struct CatalogRow {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::string_view category;
};

// The ids are also the keys in the disabled file and in sample_args_of, so a renamed id loses its
// stored switch and its sample. The row count of 8 is repeated in model_readiness, in the tool
// limits and the advice text.
constexpr CatalogRow kCatalog[] = {
    {"set_alarm", "定闹钟 (set_alarm)", "设置单次/每天/工作日闹钟，持久化到 TF 卡与 NVS", "clock"},
    {"list_alarms", "查闹钟 (list_alarms)", "读取闹钟当前已设定的闹钟与倒计时状态", "clock"},
    {"set_timer", "倒计时 / 番茄钟 (set_timer)", "启动指定分钟或秒数的倒计时提醒（到点响铃）", "clock"},
    {"read_environment", "读温湿度 (read_environment)", "读取板载 CHT8325 传感器实时室内温度与湿度", "sensor"},
    {"set_volume", "调音量 (set_volume)", "调节闹钟喇叭音量 (0-100%) 或静音", "device"},
    {"set_brightness", "调亮度 (set_brightness)", "调节 2.8 寸 IPS 屏幕背光亮度 (10-100%)", "device"},
    {"start_recording", "开启 TF 卡录音 (start_recording)", "启动 16kHz 长时录音并写入 256MB TF 卡", "recorder"},
    {"stop_recording", "停止录音 (stop_recording)", "停止并保存当前 TF 卡录音文件", "recorder"},
};

// Tools without a sample here get an empty object, not null.
Json sample_args_of(std::string_view id) {
    if (id == "set_alarm") return Json{{"hour", 7}, {"label", "起床提醒"}, {"minute", 30}, {"repeat", "once"}};
    if (id == "set_timer") return Json{{"label", "专注倒计时"}, {"minutes", 5}};
    if (id == "set_volume") return Json{{"mute", false}, {"volume", 75}};
    if (id == "set_brightness") return Json{{"brightness", 80}};
    return Json::object();
}

// The dot belongs to a token so that "1.5b" stays whole; characters such as ':', '-' and '_' end
// one.
bool size_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

// The whole text as a 32-bit float (digits, ".", an exponent; "inf" and
// "nan" too, which the bounds then refuse).
std::optional<float> whole_float(std::string_view text) {
    float value = 0.0f;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // Parsing has to use up the whole text: "8x7" stops at the 'x' and is refused.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::string replace_size(std::string_view pattern, std::string_view size) {
    std::string out(pattern);
    // Replaces the first "{}" only; a pattern without one is returned unchanged.
    if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, size);
    return out;
}

// Whole sizes are written rounded, halves away from zero (7.5 gives 8).
std::string whole_size_text(float p) { return shortest_float_text(std::round(p)); }

// Asks for an object with a "disabled" array, the shape read_clock_tools_text needs to find any
// ids. The elements are not checked here, since the reader skips those that are not strings.
bool disabled_file_usable(std::string_view text) {
    auto value = util::parse_json_strict(text);
    if (!value || !value->is_object()) return false;
    const auto it = value->find("disabled");
    return it != value->end() && it->is_array();
}

// The size limit is the one load_clock_tools_state reads with, so writer and reader agree on it.
constexpr util::DataFileRules kClockToolsFileRules{kClockToolsFileMaxBytes, &disabled_file_usable};

}  // namespace

std::string_view readiness_tier_text(ReadinessTier tier) {
    switch (tier) {
        case ReadinessTier::optimal: return "optimal";
        case ReadinessTier::recommended: return "recommended";
        case ReadinessTier::limited: return "limited";
    }
    // Reached only by a value outside the enumerators.
    return "optimal";
}

ReadinessTier readiness_tier_of(std::string_view text) {
    if (text == "recommended") return ReadinessTier::recommended;
    if (text == "limited") return ReadinessTier::limited;
    // The match is exact and case-sensitive; any other text, the empty one included, counts as
    // optimal.
    return ReadinessTier::optimal;
}

std::string shortest_float_text(float value) {
    char buf[64];
    // Fixed notation without a precision gives the fewest digits that read back as the same float:
    // 7 gives "7" and 1.5 gives "1.5". The largest float takes 39 digits, so the buffer has room.
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, ptr);
}

// Null means no value, and integers are accepted as well as fractions. On a wrong type `out` is
// left as it was.
Status FloatAsShortest::read(std::optional<float>& out, const util::Json& v) const {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_number()) return make_error("invalid type: " + util::describe_json_value(v) + ", expected f32");
    out = v.get<float>();
    return {};
}

// Rows keep the catalog's order. A disabled id that matches no row has no effect.
std::vector<ClockToolEntry> clock_tool_catalog(const std::set<std::string>& disabled) {
    std::vector<ClockToolEntry> rows;
    rows.reserve(std::size(kCatalog));
    for (const CatalogRow& r : kCatalog) {
        const std::string id(r.id);
        rows.push_back(ClockToolEntry{.id = id,
                                      .name = std::string(r.name),
                                      .description = std::string(r.description),
                                      .category = std::string(r.category),
                                      .enabled = !disabled.contains(id),
                                      .sample_args = sample_args_of(r.id)});
    }
    return rows;
}

// Splits the name into tokens and returns the first that is a number followed by 'b'. For
// "qwen2.5:7b" the token "qwen2.5" does not end in 'b', then "7b" gives 7. For "mixtral:8x7b" the
// rest "8x7" is not a number, so there is no size.
std::optional<float> model_size_b(std::string_view model) {
    const std::string name = util::ascii_lower(util::trim_unicode(model));
    std::size_t i = 0;
    while (i < name.size()) {
        if (!size_token_char(name[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < name.size() && size_token_char(name[end])) ++end;
        const std::string_view token = std::string_view(name).substr(i, end - i);
        i = end;
        // A lone "b" has no digits before it, hence the minimum of two characters.
        if (token.size() < 2 || token.back() != 'b') continue;
        const auto p = whole_float(token.substr(0, token.size() - 1));
        // 0.1 itself is refused and 1000 accepted; NaN fails both comparisons. A refused token
        // does not end the search, so a later one can still match.
        if (p && *p > 0.1f && *p <= 1000.0f) return p;
    }
    return std::nullopt;
}

// The model name matters only for the local service, where the size found in it picks the tier.
// The other services get fixed answers and leave params_b unset.
ModelReadiness model_readiness(std::string_view ai_service, std::string_view ollama_model) {
    using settings::AiService;
    const AiService service =
        util::EnumTexts<AiService>::from_text(util::ascii_lower(util::trim_unicode(ai_service)));
    ModelReadiness r;
    switch (service) {
        case AiService::local: {
            const std::string_view model = util::trim_unicode(ollama_model);
            r.model_label = model.empty() ? std::string("Ollama (local)") : "Ollama · " + std::string(model);
            r.params_b = model_size_b(ollama_model);
            // A name such as "llama3:latest" carries no size, so the advice stays general and the
            // middle limit of 6 tools applies.
            if (!r.params_b) {
                r.tier = ReadinessTier::recommended;
                r.max_recommended_tools = 6;
                r.advice_zh = "建议使用 7B 以上本地模型（如 qwen2.5:7b / qwen3:8b）或云端模型以保证工具调用稳定。";
                r.advice_en = "Use a 7B+ local model (e.g. qwen2.5:7b / qwen3:8b) or Cloud model for reliable tool calls.";
                return r;
            }
            const float p = *r.params_b;
            // The limits are tested on the exact size, but the two upper tiers show it rounded:
            // 13.5 stays below 14 and is recommended, yet its advice says 14B.
            if (p >= 14.0f) {
                const std::string size = whole_size_text(p);
                r.tier = ReadinessTier::optimal;
                r.max_recommended_tools = 8;
                r.advice_zh = replace_size("本地 {}B 模型 Function Calling 非常稳定，可全开全部闹钟工具。", size);
                r.advice_en = replace_size("Local {}B model handles full tool calling reliably (all 8 tools recommended).", size);
            } else if (p >= 7.0f) {
                const std::string size = whole_size_text(p);
                r.tier = ReadinessTier::recommended;
                r.max_recommended_tools = 6;
                r.advice_zh = replace_size(
                    "本地 {}B 达到推荐起步线，建议开启 5~6 个核心工具（闹钟/倒计时/音量/录音）。", size);
                r.advice_en = replace_size("Local {}B meets the recommended baseline (enable 5-6 core tools).", size);
            } else {
                // Not rounded in this tier: 6.7 would otherwise be shown as 7B beside the text
                // "<7B".
                const std::string size = shortest_float_text(p);
                r.tier = ReadinessTier::limited;
                r.max_recommended_tools = 3;
                r.advice_zh = replace_size(
                    "当前本地模型仅 {}B (<7B)，多工具易出错，建议精简为 2~3 个工具或换用 qwen2.5:7b / 云端模型。", size);
                r.advice_en = replace_size(
                    "Local {}B (<7B) may miss JSON tool schemas; keep 2-3 tools or switch to 7B+ / Cloud.", size);
            }
            return r;
        }
        case AiService::openai:
            r.tier = ReadinessTier::optimal;
            r.model_label = "OpenAI BYOK (gpt-4o-mini)";
            r.max_recommended_tools = 8;
            r.advice_zh = "自带 OpenAI Key 工具调用准确率高、延迟低，可开启全套闹钟与录音工具。";
            r.advice_en = "OpenAI BYOK supports full hardware tool calling with low latency.";
            return r;
        // Both leave the switch for the cloud answer below, so a service filed under `other` is
        // described as Vantrel Cloud.
        case AiService::vantrel:
        case AiService::other:
            break;
    }
    r.tier = ReadinessTier::optimal;
    r.model_label = "Vantrel Cloud";
    r.max_recommended_tools = 8;
    r.advice_zh = "云端模型原生支持全套闹钟/倒计时/温湿度/录音工具调用。";
    r.advice_en = "Cloud AI natively supports all clock, timer, sensor, and recorder tools.";
    return r;
}

std::filesystem::path clock_tools_path() { return settings::app_data_dir() / std::string(kClockToolsFileName); }

// Text that is not a JSON object with a "disabled" array gives an empty set, which means every
// tool is on. Elements that are not strings are skipped and duplicates collapse in the set.
std::set<std::string> read_clock_tools_text(std::string_view text) {
    std::set<std::string> ids;
    auto value = util::parse_json_strict(text);
    if (!value || !value->is_object()) return ids;
    const auto it = value->find("disabled");
    if (it == value->end() || !it->is_array()) return ids;
    for (const auto& e : *it)
        if (e.is_string()) ids.insert(e.get<std::string>());
    return ids;
}

std::set<std::string> load_clock_tools_state() { return load_clock_tools_state(clock_tools_path()); }

std::set<std::string> load_clock_tools_state(const std::filesystem::path& path) {
    auto text = util::read_file_bounded(path, kClockToolsFileMaxBytes);
    // A file that cannot be read, such as one not yet written, also means nothing is disabled.
    if (!text) return {};
    return read_clock_tools_text(*text);
}

Result<std::string> clock_tools_file_text(const std::set<std::string>& disabled) {
    util::OrderedJson doc = util::OrderedJson::object();
    // Created even when no id follows, because disabled_file_usable insists on the array.
    doc["disabled"] = util::OrderedJson::array();
    // std::set keeps the ids in byte order.
    for (const std::string& id : disabled) doc["disabled"].push_back(id);
    // Turns an exception from dump into an error result, which set_clock_tool_enabled reports as a
    // failed serialization.
    try {
        return doc.dump(2) + "\n";
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

ClockToolsState get_clock_tools_state(const state::AppState& state) {
    ClockToolsState out;
    // Read from disk on each call, so a switch saved by set_clock_tool_enabled shows up in the
    // next state without a cache to refresh.
    out.tools = clock_tool_catalog(load_clock_tools_state());
    out.recent_calls = state.tool_calls.recent();
    // Both texts are copied in one read, so service and model belong to the same settings, and
    // nothing points into the settings once the read is over.
    const auto [service, model] = state.settings.read([](const settings::DesktopSettings& s) {
        return std::pair<std::string, std::string>(s.ai_service.text(), s.ollama_model);
    });
    out.model_readiness = model_readiness(service, model);
    return out;
}

util::OrderedJson clock_tools_state_json(const ClockToolsState& value) {
    return util::write_members<util::OrderedJson>(value, kClockToolsStateMembers);
}

Status set_clock_tool_enabled(std::string_view tool_id, bool enabled) {
    return set_clock_tool_enabled(clock_tools_path(), tool_id, enabled);
}

// Loads the set, changes one id and writes the whole file back. The id is trimmed but not compared
// with the catalog. Switching a tool to the state it already has leaves the set alone, though the
// file is still written.
Status set_clock_tool_enabled(const std::filesystem::path& path, std::string_view tool_id, bool enabled) {
    std::set<std::string> disabled = load_clock_tools_state(path);
    const std::string id(util::trim_unicode(tool_id));
    if (enabled) disabled.erase(id);
    else disabled.insert(id);
    // The folder may not exist before the first save, so it is made ahead of the write.
    if (auto made = util::ensure_private_dir(path.parent_path()); !made)
        return make_error("Failed creating data dir: " + made.error().text());
    auto text = clock_tools_file_text(disabled);
    if (!text) return make_error("Serialize error: " + text.error().text());
    if (auto written = util::write_data_file(path, *text, kClockToolsFileRules); !written)
        return make_error(written.error().code(), "Write clock_tools.json failed: " + written.error().text());
    return {};
}

}  // namespace vantrel::recorder_notes
