// "Connect agents" from several starting homes, checked byte for byte against
// the golden files in golden/<case>/after (golden/<case>/before is the home
// before the run; no folder means an empty home). A second run must change no
// configuration file; from a home that had the files it changes nothing at
// all and answers the same reply.
//
// VANTREL_UPDATE_GOLDEN=1 writes the after/ folders from this build instead of
// comparing them; read every change before committing it.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>

#include "cli_hooks/config_files.hpp"
#include "agent_home.hpp"

namespace vantrel::cli_hooks {
namespace {

const fs::path kGoldenDir = VANTREL_CLI_HOOKS_GOLDEN_DIR;

// The files that are backed up before they change, in the order the reply
// lists their backups.
const std::vector<std::string> kBackedUpFiles = {".claude/settings.json", ".claude.json", ".codex/hooks.json",
                                                 ".codex/config.toml", ".gemini/config/config.json"};

const std::vector<std::string> kWrittenFiles = {
    ".claude/settings.json",
    ".claude.json",
    ".codex/hooks.json",
    ".codex/config.toml",
    ".gemini/config/plugins/vantrel-tabberly/plugin.json",
    ".gemini/config/plugins/vantrel-tabberly/mcp_config.json",
    ".gemini/config/plugins/vantrel-tabberly/hooks.json",
    ".gemini/config/plugins/vantrel-tabberly/skills/tabberly/SKILL.md",
    ".gemini/config/config.json",
};

struct Split {
    std::map<std::string, std::string> config;
    std::map<std::string, std::string> backups;
};

Split split_home(const fs::path& home) {
    Split out;
    for (auto& [rel, bytes] : files_below(home)) (is_backup_name(rel) ? out.backups : out.config)[rel] = bytes;
    return out;
}

void expect_same_files(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want,
                       const std::string& what) {
    std::vector<std::string> got_names, want_names;
    for (const auto& [rel, _] : got) got_names.push_back(rel);
    for (const auto& [rel, _] : want) want_names.push_back(rel);
    EXPECT_EQ(got_names, want_names) << what;
    for (const auto& [rel, bytes] : want) {
        auto it = got.find(rel);
        if (it == got.end()) continue;
        EXPECT_EQ(it->second, bytes) << what << ": " << rel;
    }
}

std::vector<std::string> home_paths(const AgentHome& home, const std::vector<std::string>& rels,
                                    std::string_view suffix = "") {
    std::vector<std::string> out;
    for (const auto& rel : rels) out.push_back((home.path() / (rel + std::string(suffix))).string());
    return out;
}

class InstallerGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(InstallerGolden, FirstRunWritesTheGoldenFilesAndASecondRunChangesNothing) {
    const fs::path dir = kGoldenDir / GetParam();
    AgentHome home;
    const auto before = files_below(dir / "before");
    if (fs::exists(dir / "before")) fs::copy(dir / "before", home.path(), fs::copy_options::recursive);

    auto first = home.install();
    ASSERT_TRUE(first) << first.error().text();
    const Split after_first = split_home(home.path());

    if (std::getenv("VANTREL_UPDATE_GOLDEN")) {
        fs::remove_all(dir / "after");
        for (const auto& [rel, bytes] : after_first.config) testing::write_file(dir / "after" / rel, bytes);
    }
    expect_same_files(after_first.config, files_below(dir / "after"), "first run");

    // Each file that was there is kept as it was, beside itself.
    std::map<std::string, std::string> originals;
    std::vector<std::string> backed_up;
    for (const auto& rel : kBackedUpFiles) {
        if (!before.contains(rel)) continue;
        originals[rel + ".bak-vantrel"] = before.at(rel);
        backed_up.push_back(rel);
    }
    expect_same_files(after_first.backups, originals, "backups of the first run");
    EXPECT_EQ(first->backups, home_paths(home, backed_up, ".bak-vantrel"));
    EXPECT_EQ(first->updated_files, home_paths(home, kWrittenFiles));
    for (const AiCliStatus* s : {&first->report.claude, &first->report.codex, &first->report.antigravity}) {
        EXPECT_TRUE(s->hooks_ok) << s->name;
        EXPECT_TRUE(s->mcp_ok) << s->name;
    }
    // Installed only where the home held the agent's own entries before.
    const std::map<std::string, std::array<bool, 3>> installed = {
        {"empty", {false, false, false}},
        {"foreign", {true, false, true}},  // the agents' own members in .claude.json and config.json
        {"odd_shapes", {false, false, true}},
    };
    const auto& want = installed.at(GetParam());
    EXPECT_EQ(first->report.claude.installed, want[0]);
    EXPECT_EQ(first->report.codex.installed, want[1]);
    EXPECT_EQ(first->report.antigravity.installed, want[2]);
    EXPECT_EQ(first->message, "Existing configs backed up and safely merged for Claude Code / Codex / Antigravity");

    auto second = home.install();
    ASSERT_TRUE(second) << second.error().text();
    const Split after_second = split_home(home.path());
    expect_same_files(after_second.config, after_first.config, "second run");
    if (!before.empty()) {
        expect_same_files(after_second.backups, after_first.backups, "backups of the second run");
        // The same reply, but naming no backup: the second run wrote none.
        ConfigureReply same = *first;
        same.backups.clear();
        EXPECT_EQ(util::dump_json(configure_reply_json(*second)), util::dump_json(configure_reply_json(same)));
    } else {
        // The files the first run created are kept as it wrote them.
        std::map<std::string, std::string> first_output;
        for (const auto& rel : kBackedUpFiles) first_output[rel + ".bak-vantrel"] = after_first.config.at(rel);
        expect_same_files(after_second.backups, first_output, "backups of the second run");
        EXPECT_EQ(second->backups, home_paths(home, kBackedUpFiles, ".bak-vantrel"));
        EXPECT_EQ(second->updated_files, first->updated_files);
    }
}

INSTANTIATE_TEST_SUITE_P(StartingHomes, InstallerGolden, ::testing::Values("empty", "foreign", "odd_shapes"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vantrel::cli_hooks
