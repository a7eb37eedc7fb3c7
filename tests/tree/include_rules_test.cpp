// Rules about who includes whom, read from the #include lines of src/,
// tests/, fuzz/, bench/ and tools/. Each rule is one row of kRules: a name and a test of one include
// line; a broken rule is reported with the file, the line and the rule. Below
// them, rules about the text of src/'s lines, one row each of kLineRules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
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
// <- recorder_notes, cli_hooks <- lan_realtime <- assistant <- app, with web_assets and
// speech_helper beside it and the program entries of main/ on top (with window,
// for the icon generator).
struct Layer {
    std::string_view module;
    // Only the direct neighbours below are listed; may_include finds the deeper ones by following
    // them.
    std::vector<std::string_view> rests_on;
};

// The table must stay free of cycles, because may_include follows it without remembering where it
// has been. Every module of src/ that includes a quoted header needs a row here, or the layering
// rule reports it as unknown.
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
    {"recorder_notes", {"state"}},
    {"cli_hooks", {"state"}},
    {"lan_realtime", {"state", "recorder_notes"}},
    {"assistant", {"state", "recorder_notes", "cli_hooks", "lan_realtime"}},
    {"app", {"assistant", "web_assets"}},
    {"web_assets", {"util"}},
    {"speech_helper", {"speech_common"}},
    // vantrel-icons draws the app's icon with the window module's PNG encoder.
    {"main", {"app", "speech_helper", "window"}},
};

// The pointer leads into kLayers, which does not change while the tests run. A null result means
// that the module has no row.
const Layer* find_layer(std::string_view module) {
    for (const auto& layer : kLayers)
        if (layer.module == module) return &layer;
    return nullptr;
}

// `below` may be included from `module`: the same module or one it rests on,
// directly or through others.
bool may_include(std::string_view module, std::string_view below) {
    // A module always reaches itself, and this is answered before the table is consulted. The
    // layering rule therefore checks separately that both modules have rows.
    if (module == below) return true;
    const Layer* layer = find_layer(module);
    if (!layer) return false;
    // The search goes down one layer at a time: settings reaches util through platform, media and
    // runtime. In the other direction util rests on nothing, so any_of over its empty list gives
    // false.
    return std::any_of(layer->rests_on.begin(), layer->rests_on.end(),
                       [&](std::string_view next) { return may_include(next, below); });
}

// A path without a slash comes back whole, because substr accepts npos as a length:
// "generated.hpp" stays "generated.hpp" and then matches no module. The result is a view into the
// argument, which has to outlive it.
std::string_view first_part(std::string_view path) { return path.substr(0, path.find('/')); }

// substr cuts the length to what is there, so a text shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "app/commands/cloud.hpp" and "src/app/commands/cloud.cpp" both give "cloud".
std::string stem(std::string_view path) { return fs::path(path).stem().string(); }

// Include targets are written from src/, while file names start at the tree's root. The same
// folder therefore needs two spellings, one for each side of an include.
constexpr std::string_view kAdapters = "app/commands/";
constexpr std::string_view kAdapterFiles = "src/app/commands/";
constexpr std::string_view kCommandTable = "src/app/command_table.cpp";

// A rule gives why the include breaks it, or nothing when it holds.
struct Rule {
    // The name also becomes the name of the rule's test, so two rules must still differ once their
    // punctuation has been turned into underscores.
    std::string_view name;
    std::function<std::optional<std::string>(const Include&)> broken_by;
};

// The checks further down refer to these rows by position, from 0 to 4. A row put in the middle
// shifts the expected numbers there; one added at the end does not.
const std::vector<Rule> kRules = {
    {"an adapter in src/app/commands/ includes no other adapter's header",
     [](const Include& inc) -> std::optional<std::string> {
         if (!starts_with(inc.file, kAdapterFiles) || !starts_with(inc.target, kAdapters)) return std::nullopt;
         // Equal stems mean the adapter's own header: cloud.cpp may include cloud.hpp but not
         // audio.hpp.
         if (stem(inc.target) == stem(inc.file)) return std::nullopt;
         return "the adapter " + stem(inc.file) + " includes the adapter " + stem(inc.target);
     }},
    {"nothing but src/app/command_table.cpp includes a header from src/app/commands/",
     [](const Include& inc) -> std::optional<std::string> {
         // Files inside the adapter folder are left to the rule above, so one include is not
         // reported twice. There is no limit to src/ here, which makes the rule hold for tests as
         // well.
         if (!starts_with(inc.target, kAdapters) || starts_with(inc.file, kAdapterFiles)) return std::nullopt;
         if (inc.file == kCommandTable) return std::nullopt;
         return "an adapter's header outside the command table";
     }},
    {"no module includes a header of a module above it",
     [](const Include& inc) -> std::optional<std::string> {
         // Tests, benches and tools may include from any layer.
         if (!starts_with(inc.file, "src/")) return std::nullopt;
         // Dropping the four characters of "src/" turns "src/state/characters.cpp" into
         // "state/characters.cpp", whose first part is "state". Both views point into inc and are
         // used only during this call.
         const std::string_view module = first_part(std::string_view(inc.file).substr(4));
         const std::string_view target = first_part(inc.target);
         // An unlisted module on either side is a break in itself, so a new folder in src/ cannot
         // pass unnoticed without a row in the table.
         if (!find_layer(module)) return "the module " + std::string(module) + " is not in the layer table";
         if (!find_layer(target)) return "the module " + std::string(target) + " is not in the layer table";
         if (may_include(module, target)) return std::nullopt;
         return std::string(module) + " may not include " + std::string(target);
     }},
    {"transport/ has no headers of its own: a clock operation goes in transport/ops/<feature>/",
     [](const Include& inc) -> std::optional<std::string> {
         if (!starts_with(inc.file, "src/") || !starts_with(inc.target, "transport/")) return std::nullopt;
         // Ten is the length of "transport/". "transport/clock_route.hpp" leaves
         // "clock_route.hpp", which has no slash and breaks the rule;
         // "transport/link/clock_route.hpp" leaves "link/clock_route.hpp" and passes.
         if (std::string_view(inc.target).substr(10).find('/') != std::string_view::npos) return std::nullopt;
         return "a header in transport's root";
     }},
    {"transport/lan/ and transport/usb/ include neither the link context nor anything from ops/",
     [](const Include& inc) -> std::optional<std::string> {
         // Only these two folders are held to the rule; files in transport/ops/ may include the
         // link context.
         if (!starts_with(inc.file, "src/transport/lan/") && !starts_with(inc.file, "src/transport/usb/"))
             return std::nullopt;
         if (inc.target == "transport/link/clock_link_context.hpp") return "a link includes the context that holds it";
         if (starts_with(inc.target, "transport/ops/")) return "a link includes an operation";
         return std::nullopt;
     }},
};

// The path inside the quotes of an `#include "..."` line.
std::optional<std::string> quoted_include(std::string_view line) {
    // The view is shortened from the front one token at a time: blanks, the hash, blanks, the
    // word, blanks, the quote. A commented-out include ends here, because its first character is a
    // slash.
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] != '#') return std::nullopt;
    line.remove_prefix(first + 1);
    // When nothing but blanks is left, the search gives npos, and removing more than the view
    // holds is undefined. Taking the smaller of the two leaves an empty view instead.
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!starts_with(line, "include")) return std::nullopt;
    line.remove_prefix(7);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    // Includes in angle brackets stop here, so system and library headers never reach the rules.
    if (line.empty() || line.front() != '"') return std::nullopt;
    // The search starts after the opening quote. For "a.h" in quotes the closing one is at 4, and
    // the three characters from 1 on are the path.
    const auto close = line.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(1, close - 1));
}

// The comparison is exact, so other file types and other spellings of an extension are not read.
bool is_source(const fs::path& p) {
    const auto ext = p.extension();
    return ext == ".cpp" || ext == ".hpp" || ext == ".h" || ext == ".c";
}

std::vector<Include> read_includes(const fs::path& root, std::initializer_list<std::string_view> folders) {
    std::vector<Include> out;
    for (std::string_view folder : folders) {
        // A folder that is missing makes this constructor throw, so a wrong root fails loudly
        // instead of giving an empty list.
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file() || !is_source(entry.path())) continue;
            std::ifstream in(entry.path());
            // Forward slashes on every platform let the rules compare these names with their own
            // prefixes.
            const std::string file = fs::relative(entry.path(), root).generic_string();
            std::string text;
            // Lines count from 1, as editors show them. The file is read as plain text, so an
            // include in an #if branch that is not built counts as well.
            for (int n = 1; std::getline(in, text); ++n)
                if (auto target = quoted_include(text)) out.push_back({file, n, std::move(*target)});
        }
    }
    // Directory order is unspecified; sorting by file and then line keeps the reports in the same
    // order from run to run.
    std::sort(out.begin(), out.end(), [](const Include& a, const Include& b) {
        return a.file != b.file ? a.file < b.file : a.line < b.line;
    });
    return out;
}

// The tree is read on the first call and kept, so the rules' tests share one walk of the disk. The
// root comes from a macro that the build has to define.
const std::vector<Include>& tree_includes() {
    static const std::vector<Include> includes = read_includes(VANTREL_SOURCE_DIR, {"src", "tests", "fuzz", "bench", "tools"});
    return includes;
}

// The parameter is a position in kRules, so the test body and the test's name are taken from the
// same row.
class IncludeRules : public ::testing::TestWithParam<std::size_t> {};

TEST_P(IncludeRules, HoldInTheTree) {
    const Rule& rule = kRules[GetParam()];
    // ADD_FAILURE does not end the test, so one run lists each include that breaks the rule.
    for (const auto& inc : tree_includes())
        if (auto why = rule.broken_by(inc))
            ADD_FAILURE() << inc.file << ":" << inc.line << ": #include \"" << inc.target << "\": " << *why << " ("
                          << rule.name << ")";
}

// GoogleTest accepts only letters, digits and underscores in these names. Each run of other
// characters becomes one underscore, with none at either end: "transport/ has no headers of its
// own: a clock" becomes "transport_has_no_headers_of_its_own_a_clock".
std::string rule_test_name(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name;
    for (char c : kRules[info.param].name)
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        else if (!name.empty() && name.back() != '_') name += '_';
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

// The list is as long as the table, so a new row gets its test without another edit.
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
    // The includes are made up and need no files on disk. Some come in pairs around a boundary:
    // app may include web_assets because it rests on it directly, while state may not, as no chain
    // leads there. An unlisted module breaks rule 2 from either side.
    const Case cases[] = {
        {{"src/app/commands/cloud.cpp", 1, "app/commands/cloud.hpp"}, {}},
        {{"src/app/commands/cloud.cpp", 1, "app/commands/audio.hpp"}, {0}},
        {{"src/app/commands/cloud.cpp", 1, "app/cloud/account.hpp"}, {}},
        {{"src/app/command_table.cpp", 1, "app/commands/cloud.hpp"}, {}},
        {{"src/app/tray.cpp", 1, "app/commands/audio.hpp"}, {1}},
        {{"tests/app/cloud/account_test.cpp", 1, "app/commands/cloud.hpp"}, {1}},
        {{"tests/app/cloud/account_test.cpp", 1, "app/cloud/account.hpp"}, {}},
        {{"src/state/app_state.hpp", 1, "transport/link/device_state.hpp"}, {}},
        {{"src/state/characters.cpp", 1, "app/tray.hpp"}, {2}},
        {{"src/util/json.cpp", 1, "runtime/runtime.hpp"}, {2}},
        {{"src/speech_helper/main.cpp", 1, "speech_common/wav.hpp"}, {}},
        {{"src/speech_helper/main.cpp", 1, "speech/synthesis.hpp"}, {2}},
        {{"src/app/run.cpp", 1, "web_assets/web_assets.hpp"}, {}},
        {{"src/state/events.cpp", 1, "web_assets/web_assets.hpp"}, {2}},
        {{"src/web_assets/web_assets.cpp", 1, "util/result.hpp"}, {}},
        {{"src/newmodule/x.cpp", 1, "util/result.hpp"}, {2}},
        {{"src/util/x.cpp", 1, "generated.hpp"}, {2}},
        {{"src/app/x.cpp", 1, "transport/clock_route.hpp"}, {3}},
        {{"src/app/x.cpp", 1, "transport/ops/audio/clock_audio.hpp"}, {}},
        {{"tests/app/x.cpp", 1, "transport/usb_test_support.hpp"}, {}},
        {{"src/transport/lan/endpoint.cpp", 1, "transport/link/clock_route.hpp"}, {}},
        {{"src/transport/lan/endpoint.cpp", 1, "transport/lan/lan_link.hpp"}, {}},
        {{"src/transport/lan/endpoint.cpp", 1, "transport/link/clock_link_context.hpp"}, {4}},
        {{"src/transport/usb/line_protocol.cpp", 1, "transport/ops/probe/device_probe.hpp"}, {4}},
        {{"src/transport/usb/line_protocol.cpp", 1, "transport/error_codes.hpp"}, {3}},
        {{"src/transport/ops/card/rich_card.cpp", 1, "transport/link/clock_link_context.hpp"}, {}},
    };
    for (const auto& c : cases) {
        // Each include is put to all the rules and the whole set is compared, so a rule that fires
        // where it should not fails the case just as a silent one does.
        std::set<std::size_t> broken;
        for (std::size_t i = 0; i < kRules.size(); ++i)
            if (kRules[i].broken_by(c.include)) broken.insert(i);
        EXPECT_EQ(broken, c.broken) << c.include.file << " -> " << c.include.target;
    }
}

TEST(IncludeRuleChecks, ReadTheQuotedIncludesOfTheTree) {
    EXPECT_EQ(quoted_include("#include \"app/dispatcher.hpp\""), "app/dispatcher.hpp");
    // Blanks are allowed before the hash, after it and before the quote, and whatever follows the
    // closing quote is ignored.
    EXPECT_EQ(quoted_include("  #  include   \"util/result.hpp\"  // why"), "util/result.hpp");
    EXPECT_EQ(quoted_include("#include <gtest/gtest.h>"), std::nullopt);
    EXPECT_EQ(quoted_include("// #include \"app/tray.hpp\""), std::nullopt);
    EXPECT_EQ(quoted_include("#include \"unterminated"), std::nullopt);

    // The walk found this tree: the command table and its adapters.
    const auto& includes = tree_includes();
    // A walk that found nothing would let the tree rules pass without checking anything. This asks
    // for an include that the tree must have.
    EXPECT_TRUE(std::any_of(includes.begin(), includes.end(), [](const Include& inc) {
        return inc.file == kCommandTable && starts_with(inc.target, kAdapters);
    }));
}

// Rules about the text of src/'s lines, one row each: a pattern no line may
// hold, except in the files named (the edge converters of the modes).
struct LineRule {
    std::string_view name;
    // The pattern may match anywhere in a line. Lines are tested one by one, so a statement broken
    // over two lines is not seen as a whole.
    std::string_view pattern;  // ECMAScript
    // Paths from the tree's root, compared in full; a folder name here would exempt nothing.
    std::vector<std::string_view> allowed_files;
};

// Mode members of the records; the route a clock was reached on.
#define VANTREL_MODES \
    "(sound_mode|voice_engine|on_done_mode|on_confirm_mode|on_notify_mode|partner_mode|asr_mode|tts_mode|" \
    "voice_duplex_mode|ai_service|[.>]via)"

// VANTREL_MODES is a macro because neighbouring string literals join at compile time, which puts
// the names in front of each raw pattern. In it "via" needs a dot or an arrow's ">" before it, so
// a plain variable of that name does not match. The checks below number these rows from 0 to 4, so
// their order matters.
const std::vector<LineRule> kLineRules = {
    {"modes are enums inside: no mode compared with a text",
     VANTREL_MODES R"((\.text\(\))?\s*(==|!=)\s*")",
     {"src/settings/desktop_settings.cpp", "src/settings/device_config_normalize.cpp"}},
    {"modes are enums inside: no mode's text tested by its beginning", VANTREL_MODES R"([^;]*starts_with\(")", {}},
    {"a fallback engine is a value, not a text of its label",
     R"((engine|label)[^;]*(starts_with\("|==\s*")macos-fallback)", {}},
    {"one member table per record: no reader switching on a member's index", R"(case [0-9]+: return [a-z_:]*read_)",
     {}},
    {"a credit balance is stored and announced as one", R"(set_cloud_credits_balance\()",
     {"src/settings/settings_store.hpp", "src/settings/settings_store.cpp", "src/state/cloud_credits.cpp"}},
};
#undef VANTREL_MODES

struct SourceLine {
    std::string file;
    int line = 0;
    std::string text;
};

// As with the includes, the files are read once and kept. Only src/ is walked, which leaves the
// test files, full of forbidden examples, out of the rules' reach.
const std::vector<SourceLine>& src_lines() {
    static const std::vector<SourceLine> lines = [] {
        std::vector<SourceLine> out;
        const fs::path root = VANTREL_SOURCE_DIR;
        for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
            if (!entry.is_regular_file() || !is_source(entry.path())) continue;
            std::ifstream in(entry.path());
            const std::string file = fs::relative(entry.path(), root).generic_string();
            std::string text;
            for (int n = 1; std::getline(in, text); ++n) out.push_back({file, n, text});
        }
        return out;
    }();
    return lines;
}

// The result holds views into the texts of lines, so it must not outlive that vector.
std::vector<std::string_view> line_rule_breaks(const LineRule& rule, const std::vector<SourceLine>& lines) {
    // Building a regex is costly, so it is done once for each rule and not for each line. Without
    // flags std::regex uses the ECMAScript grammar.
    const std::regex pattern{std::string(rule.pattern)};
    std::vector<std::string_view> out;
    for (const auto& l : lines) {
        if (std::find(rule.allowed_files.begin(), rule.allowed_files.end(), l.file) != rule.allowed_files.end())
            continue;
        if (std::regex_search(l.text, pattern)) out.push_back(l.text);
    }
    return out;
}

class LineRules : public ::testing::TestWithParam<std::size_t> {};

// The matching is the same as in line_rule_breaks, but done here with the whole SourceLine at
// hand, since the report needs the file and line number as well as the text.
TEST_P(LineRules, HoldInTheTree) {
    const LineRule& rule = kLineRules[GetParam()];
    const std::regex pattern{std::string(rule.pattern)};
    for (const auto& l : src_lines()) {
        // An allowed file is exempt from this one rule; the other rules still read it.
        if (std::find(rule.allowed_files.begin(), rule.allowed_files.end(), l.file) != rule.allowed_files.end())
            continue;
        if (std::regex_search(l.text, pattern))
            ADD_FAILURE() << l.file << ":" << l.line << ": " << l.text << " (" << rule.name << ")";
    }
}

// The same conversion as rule_test_name, on the other table: "a value, not a text" becomes
// "a_value_not_a_text", the comma and the blank giving one underscore.
std::string line_rule_test_name(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name;
    for (char c : kLineRules[info.param].name)
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        else if (!name.empty() && name.back() != '_') name += '_';
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

std::vector<std::size_t> line_rule_indices() {
    std::vector<std::size_t> out(kLineRules.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
}

INSTANTIATE_TEST_SUITE_P(Tree, LineRules, ::testing::ValuesIn(line_rule_indices()), line_rule_test_name);

// The line rules on lines written for them.
TEST(LineRuleChecks, BreakOnlyWhereTheySay) {
    struct Case {
        SourceLine line;
        std::set<std::size_t> broken;  // indices into kLineRules
    };
    // Near misses stand beside the breaks. A mode compared with an enum value has no quote after
    // the operator. Assigning a "macos-fallback:" label has one equals sign where the pattern
    // wants two. "case 404" returns something that is not a read_ function, and
    // store_cloud_credits_balance does not contain the setter's name.
    const Case cases[] = {
        {{"src/speech/x.cpp", 1, R"(    if (settings.tts_mode == "vantrel_cloud") {)"}, {0}},
        {{"src/app/x.cpp", 1, R"(    if (s.asr_mode.text() != "whisper") return;)"}, {0}},
        {{"src/app/x.cpp", 1, R"(    if (a.on_done_mode == EventSoundMode::phrase) {)"}, {}},
        {{"src/settings/device_config_normalize.cpp", 1, R"(    if (v == "cloud" || v == "vantrel_cloud") return x;)"}, {}},
        {{"src/settings/desktop_settings.cpp", 1, R"(    if (s.ai_service == "local") {)"}, {}},
        {{"src/transport/x.cpp", 1, R"(    return state.via.starts_with("usb") && ok;)"}, {1}},
        {{"src/transport/x.cpp", 1, R"(    if (label == "usb" && s.via == "http") return;)"}, {0}},
        {{"src/transport/x.cpp", 1, R"(    if (label == "usb" && s.via == DeviceVia::http) return;)"}, {}},
        {{"src/app/x.cpp", 1, R"(    if (speech.engine.starts_with("macos-fallback")) emit();)"}, {2}},
        {{"src/app/x.cpp", 1, R"(    speech.engine = "macos-fallback:" + voice;)"}, {}},
        {{"src/settings/x.cpp", 1, R"(        case 16: return read_text(a.on_done_mode, m);)"}, {3}},
        {{"src/settings/x.cpp", 1, R"(        case 16: return detail::read_text(a.on_done_mode, m);)"}, {3}},
        {{"src/transport/x.cpp", 1, R"(        case 404: return errc::kHttpNotFound;)"}, {}},
        {{"src/assistant/x.cpp", 1, R"(    settings::set_cloud_credits_balance(state.settings, credits);)"}, {4}},
        {{"src/state/cloud_credits.cpp", 1, R"(    if (auto s = settings::set_cloud_credits_balance(state.settings, b)))"}, {}},
        {{"src/app/x.cpp", 1, R"(    state::store_cloud_credits_balance(state, app, credits);)"}, {}},
    };
    for (const auto& c : cases) {
        std::set<std::size_t> broken;
        // The braced list makes a temporary vector that lives until the end of the condition. That
        // is long enough, because only the emptiness of the result is used and no view is kept.
        for (std::size_t i = 0; i < kLineRules.size(); ++i)
            if (!line_rule_breaks(kLineRules[i], {c.line}).empty()) broken.insert(i);
        EXPECT_EQ(broken, c.broken) << c.line.file << ": " << c.line.text;
    }
}

}  // namespace
}  // namespace vantrel::tree
