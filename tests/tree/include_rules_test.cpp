// Rules about who includes whom, read from the #include lines of src/,
// tests/, fuzz/, bench/ and tools/. Each rule is one row of kRules: a name and a test of one include
// line; a broken rule is reported with the file, the line and the rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::tree {
namespace {

namespace fs = std::filesystem;

// One quoted include: the file that has it (from the tree's root, "src/app/tray.cpp"),
// its line and the path as written ("app/dispatcher.hpp").
struct Include {
    std::string file;
    int line = 0;
    std::string target;
};

// The modules of src/, each with the modules it rests on. A module may
// include its own headers and those of every module below it, directly or
// through others; the chain runs util <- runtime <- media <- platform <-
// settings <- transport <- cloud_client <- speech_common <- speech <- state
// <- assistant <- app, with web_assets and speech_helper beside it and the
// program entries of main/ on top.
struct Layer {
    std::string_view module;
    std::vector<std::string_view> rests_on;
};

const std::vector<Layer> kLayers = {
    {"util", {}},
    {"runtime", {"util"}},
    {"media", {"runtime"}},
    {"platform", {"media"}},
    // The loadable window module: GTK, WebKit and the tray over the platform layer.
    {"window", {"platform"}},
    {"settings", {"platform"}},
    {"transport", {"settings"}},
    {"cloud_client", {"transport"}},
    {"speech_common", {"cloud_client"}},
    {"speech", {"speech_common"}},
    {"state", {"speech"}},
    {"assistant", {"state"}},
    {"app", {"assistant", "web_assets"}},
    {"web_assets", {"util"}},
    {"speech_helper", {"speech_common"}},
    {"main", {"app", "speech_helper"}},
};

const Layer* find_layer(std::string_view module) {
    for (const auto& layer : kLayers)
        if (layer.module == module) return &layer;
    return nullptr;
}

// `below` may be included from `module`: the same module or one it rests on,
// directly or through others.
bool may_include(std::string_view module, std::string_view below) {
    if (module == below) return true;
    const Layer* layer = find_layer(module);
    if (!layer) return false;
    return std::any_of(layer->rests_on.begin(), layer->rests_on.end(),
                       [&](std::string_view next) { return may_include(next, below); });
}

std::string_view first_part(std::string_view path) { return path.substr(0, path.find('/')); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "app/commands/cloud.hpp" and "src/app/commands/cloud.cpp" both give "cloud".
std::string stem(std::string_view path) { return fs::path(path).stem().string(); }

constexpr std::string_view kAdapters = "app/commands/";
constexpr std::string_view kAdapterFiles = "src/app/commands/";
constexpr std::string_view kCommandTable = "src/app/command_table.cpp";

// A rule gives why the include breaks it, or nothing when it holds.
struct Rule {
    std::string_view name;
    std::function<std::optional<std::string>(const Include&)> broken_by;
};

const std::vector<Rule> kRules = {
    {"an adapter in src/app/commands/ includes no other adapter's header",
     [](const Include& inc) -> std::optional<std::string> {
         if (!starts_with(inc.file, kAdapterFiles) || !starts_with(inc.target, kAdapters)) return std::nullopt;
         if (stem(inc.target) == stem(inc.file)) return std::nullopt;
         return "the adapter " + stem(inc.file) + " includes the adapter " + stem(inc.target);
     }},
    {"nothing but src/app/command_table.cpp includes a header from src/app/commands/",
     [](const Include& inc) -> std::optional<std::string> {
         if (!starts_with(inc.target, kAdapters) || starts_with(inc.file, kAdapterFiles)) return std::nullopt;
         if (inc.file == kCommandTable) return std::nullopt;
         return "an adapter's header outside the command table";
     }},
    {"no module includes a header of a module above it",
     [](const Include& inc) -> std::optional<std::string> {
         if (!starts_with(inc.file, "src/")) return std::nullopt;
         const std::string_view module = first_part(std::string_view(inc.file).substr(4));
         const std::string_view target = first_part(inc.target);
         if (!find_layer(module)) return "the module " + std::string(module) + " is not in the layer table";
         if (!find_layer(target)) return "the module " + std::string(target) + " is not in the layer table";
         if (may_include(module, target)) return std::nullopt;
         return std::string(module) + " may not include " + std::string(target);
     }},
};

// The path inside the quotes of an `#include "..."` line.
std::optional<std::string> quoted_include(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] != '#') return std::nullopt;
    line.remove_prefix(first + 1);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!starts_with(line, "include")) return std::nullopt;
    line.remove_prefix(7);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (line.empty() || line.front() != '"') return std::nullopt;
    const auto close = line.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(1, close - 1));
}

bool is_source(const fs::path& p) {
    const auto ext = p.extension();
    return ext == ".cpp" || ext == ".hpp" || ext == ".h" || ext == ".c";
}

std::vector<Include> read_includes(const fs::path& root, std::initializer_list<std::string_view> folders) {
    std::vector<Include> out;
    for (std::string_view folder : folders) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file() || !is_source(entry.path())) continue;
            std::ifstream in(entry.path());
            const std::string file = fs::relative(entry.path(), root).generic_string();
            std::string text;
            for (int n = 1; std::getline(in, text); ++n)
                if (auto target = quoted_include(text)) out.push_back({file, n, std::move(*target)});
        }
    }
    std::sort(out.begin(), out.end(), [](const Include& a, const Include& b) {
        return a.file != b.file ? a.file < b.file : a.line < b.line;
    });
    return out;
}

const std::vector<Include>& tree_includes() {
    static const std::vector<Include> includes = read_includes(VANTREL_SOURCE_DIR, {"src", "tests", "fuzz", "bench", "tools"});
    return includes;
}

class IncludeRules : public ::testing::TestWithParam<std::size_t> {};

TEST_P(IncludeRules, HoldInTheTree) {
    const Rule& rule = kRules[GetParam()];
    for (const auto& inc : tree_includes())
        if (auto why = rule.broken_by(inc))
            ADD_FAILURE() << inc.file << ":" << inc.line << ": #include \"" << inc.target << "\": " << *why << " ("
                          << rule.name << ")";
}

std::string rule_test_name(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name;
    for (char c : kRules[info.param].name)
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        else if (!name.empty() && name.back() != '_') name += '_';
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

std::vector<std::size_t> rule_indices() {
    std::vector<std::size_t> out(kRules.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
}

INSTANTIATE_TEST_SUITE_P(Tree, IncludeRules, ::testing::ValuesIn(rule_indices()), rule_test_name);

// The rules themselves, on lines written for them: which rules each breaks.
TEST(IncludeRuleChecks, BreakOnlyWhereTheySay) {
    struct Case {
        Include include;
        std::set<std::size_t> broken;  // indices into kRules
    };
    const Case cases[] = {
        {{"src/app/commands/cloud.cpp", 1, "app/commands/cloud.hpp"}, {}},
        {{"src/app/commands/cloud.cpp", 1, "app/commands/audio.hpp"}, {0}},
        {{"src/app/commands/cloud.cpp", 1, "app/cloud/account.hpp"}, {}},
        {{"src/app/command_table.cpp", 1, "app/commands/cloud.hpp"}, {}},
        {{"src/app/tray.cpp", 1, "app/commands/audio.hpp"}, {1}},
        {{"tests/app/cloud/account_test.cpp", 1, "app/commands/cloud.hpp"}, {1}},
        {{"tests/app/cloud/account_test.cpp", 1, "app/cloud/account.hpp"}, {}},
        {{"src/state/app_state.hpp", 1, "transport/device_state.hpp"}, {}},
        {{"src/state/characters.cpp", 1, "app/tray.hpp"}, {2}},
        {{"src/util/json.cpp", 1, "runtime/runtime.hpp"}, {2}},
        {{"src/speech_helper/main.cpp", 1, "speech_common/wav.hpp"}, {}},
        {{"src/speech_helper/main.cpp", 1, "speech/synthesis.hpp"}, {2}},
        {{"src/app/run.cpp", 1, "web_assets/web_assets.hpp"}, {}},
        {{"src/state/events.cpp", 1, "web_assets/web_assets.hpp"}, {2}},
        {{"src/web_assets/web_assets.cpp", 1, "util/result.hpp"}, {}},
        {{"src/newmodule/x.cpp", 1, "util/result.hpp"}, {2}},
        {{"src/util/x.cpp", 1, "generated.hpp"}, {2}},
    };
    for (const auto& c : cases) {
        std::set<std::size_t> broken;
        for (std::size_t i = 0; i < kRules.size(); ++i)
            if (kRules[i].broken_by(c.include)) broken.insert(i);
        EXPECT_EQ(broken, c.broken) << c.include.file << " -> " << c.include.target;
    }
}

TEST(IncludeRuleChecks, ReadTheQuotedIncludesOfTheTree) {
    EXPECT_EQ(quoted_include("#include \"app/dispatcher.hpp\""), "app/dispatcher.hpp");
    EXPECT_EQ(quoted_include("  #  include   \"util/result.hpp\"  // why"), "util/result.hpp");
    EXPECT_EQ(quoted_include("#include <gtest/gtest.h>"), std::nullopt);
    EXPECT_EQ(quoted_include("// #include \"app/tray.hpp\""), std::nullopt);
    EXPECT_EQ(quoted_include("#include \"unterminated"), std::nullopt);

    // The walk found this tree: the command table and its adapters.
    const auto& includes = tree_includes();
    EXPECT_TRUE(std::any_of(includes.begin(), includes.end(), [](const Include& inc) {
        return inc.file == kCommandTable && starts_with(inc.target, kAdapters);
    }));
}

}  // namespace
}  // namespace vantrel::tree
