// The installer's rules one at a time: how hooks are merged, which launch and
// clock address the agents get, which agents a call touches, what a file that
// can't be read does to the call, and how backups, modes and links come out.
#include "cli_hooks/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent_home.hpp"
#include "cli_hooks/antigravity_plugin.hpp"
#include "cli_hooks/config_files.hpp"
#include "support/fifo.hpp"

namespace vantrel::cli_hooks {
namespace {

using util::Json;

// A parse failure is recorded with the offending text but doesn't end the test, and the caller
// goes on with a null value. An expectation that fails after this one may be only its consequence,
// so read the first failure.
Json parse(const std::string& text) {
    auto parsed = util::parse_json_strict(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Json();
}

// Builds the nested shape, a matcher group with its own hooks list, for both foreign entries and
// the expected own ones. Whole entries are compared with it, so a member added to the written
// shape must be added here too.
Json command_entry(const std::string& command) {
    return Json{{"matcher", "*"}, {"hooks", Json::array({Json{{"type", "command"}, {"command", command}}})}};
}

// --- Hooks

TEST(MergeHookEntries, KeepsForeignHooksFirstAndReplacesEveryOwnEntryByOne) {
    // The Stop list mixes what the merge has to tell apart. Own entries are found by the command
    // text, whatever the launcher: an npx call of quillmate, a plain node script, and a bare
    // tabberly call.
    AgentHome home;
    const Json foreign = command_entry("paplay done.oga");
    // "tabberlyx" is not the package's word, so this one is the user's.
    const Json lookalike = command_entry("tabberlyx notify");
    // The node entry has its command directly on the entry, with no inner hooks list, so the
    // search for own commands has to look at both levels.
    const Json settings = {
        {"model", "opus"},
        {"hooks",
         {{"Stop",
           {foreign, command_entry("npx --yes @vantrel/quillmate hook Stop"), Json{{"command", "node tabberly.mjs hook Stop"}},
            command_entry("tabberly hook Stop --agent claude"), lookalike}},
          {"UserPromptSubmit", {command_entry("echo hi")}}}}};
    home.write(".claude/settings.json", settings.dump());
    const fs::path path = home.path() / ".claude/settings.json";

    // The clock address is an argument of the merge and not part of the launch prefix. The merge
    // itself appends "hook", the event, the agent and the address to the prefix.
    auto backup = merge_hook_entries(path, "npx --yes @vantrel/tabberly", "claude", "http://c");
    ASSERT_TRUE(backup) << backup.error().text();
    // The result holds the paths of the backups this call made. The settings file existed before,
    // so its first backup is named here.
    EXPECT_EQ(*backup, std::vector<fs::path>{home.path() / ".claude/settings.json.bak-vantrel"});
    const std::string once = home.read(".claude/settings.json");
    const Json merged = parse(once);

    const Json own = command_entry("npx --yes @vantrel/tabberly hook Stop --agent claude --clock http://c");
    // Of five entries the three own ones go, the two foreign ones keep their order, and one new
    // entry is appended. The order counts, since the arrays are compared element by element.
    EXPECT_EQ(merged["hooks"]["Stop"], Json::array({foreign, lookalike, own}));
    EXPECT_EQ(merged["hooks"]["UserPromptSubmit"], Json::array({command_entry("echo hi")}));
    EXPECT_EQ(merged["model"], "opus");
    // Events that were missing from the settings get a list of their own, and UserPromptSubmit,
    // which isn't among the expected own events, stays as it was. back() is enough because the own
    // entry comes last in its list.
    for (std::string_view event : kHookEvents)
        EXPECT_EQ(merged["hooks"][std::string(event)].back(),
                  command_entry("npx --yes @vantrel/tabberly hook " + std::string(event) +
                                " --agent claude --clock http://c"));

    // A second run must give the same bytes: the entry of the first run is recognised as own,
    // removed and appended again. The backup still holds the text from before the first run, not
    // the merged one.
    ASSERT_TRUE(merge_hook_entries(path, "npx --yes @vantrel/tabberly", "claude", "http://c"));
    EXPECT_EQ(home.read(".claude/settings.json"), once);
    EXPECT_EQ(home.read(".claude/settings.json.bak-vantrel"), settings.dump());
}

// A list, a string and a null under "hooks" can't be merged into, so each is replaced by a fresh
// object. Only that member is replaced: "env" has to come through untouched.
TEST(MergeHookEntries, HooksThatAreNoObjectBecomeTheSixEventsAndOtherMembersStay) {
    const std::string starts[] = {
        R"({"hooks": [{"matcher": "*"}], "env": {"A": "1"}})",
        R"({"hooks": "none", "env": {"A": "1"}})",
        R"({"hooks": null, "env": {"A": "1"}})",
    };
    for (const auto& start : starts) {
        AgentHome home;
        home.write(".codex/hooks.json", start);
        ASSERT_TRUE(merge_hook_entries(home.path() / ".codex/hooks.json", "p", "codex", "http://c"));
        const Json merged = parse(home.read(".codex/hooks.json"));
        EXPECT_EQ(merged["env"], (Json{{"A", "1"}})) << start;
        std::vector<std::string> events;
        for (const auto& [event, list] : merged["hooks"].items()) {
            events.push_back(event);
            EXPECT_EQ(list, Json::array({command_entry("p hook " + event + " --agent codex --clock http://c")}));
        }
        // This compares names and order at once. The expected names are in alphabetical order, so
        // the check also relies on the order in which the Json object yields its members.
        EXPECT_EQ(events, (std::vector<std::string>{"Notification", "PermissionRequest", "PostToolUse", "PreToolUse",
                                                    "SessionStart", "Stop"}))
            << start;
    }
}

// --- Clock address, quoting, launch, targets

TEST(Installer, ClockAddressIsNormalisedLikeTheClockLinks) {
    const struct {
        std::string given, used;
    } cases[] = {
        {" 192.168.1.20:8080/ ", "http://192.168.1.20:8080"},
        {"HTTP://x", "http://HTTP://x"},  // the scheme test is case-sensitive
        {"", "http://orb-4.local"},
        {"  \t", "http://orb-4.local"},
        {"https://clock.lan///", "https://clock.lan"},
        {"http://clock", "http://clock"},
    };
    for (const auto& c : cases) {
        AgentHome home;
        ASSERT_TRUE(home.install({"claude"}, c.given));
        const Json server = parse(home.read(".claude.json"))["mcpServers"]["vantrel-tabberly"];
        // The server entry carries the address twice, in its environment and as the last argument.
        // Both must hold the normalised form, or the companion would be told two different
        // addresses.
        EXPECT_EQ(server["env"]["VANTREL_CLOCK_URL"], c.used) << c.given;
        EXPECT_EQ(server["args"].back(), c.used) << c.given;
    }
}

// Letters, digits and the characters _ - . : / pass bare. The other inputs here are put in double
// quotes, within which backslash, double quote, dollar and backtick get a backslash, as a shell
// would still act on them there. An apostrophe or a non-ASCII letter needs the quotes but no
// escape.
TEST(Installer, ShellQuoteArg) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {"/opt/tabberly-1.2/bin/tabberly.mjs", "/opt/tabberly-1.2/bin/tabberly.mjs"},
        {"http://192.168.1.20:8080", "http://192.168.1.20:8080"},
        {"A_z-0.9:/", "A_z-0.9:/"},
        {"/my dir/t.mjs", R"("/my dir/t.mjs")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\b)", R"("a\\b")"},
        {"$HOME", R"("\$HOME")"},
        {"a`id`", R"("a\`id\`")"},
        {R"(\"$`)", R"("\\\"\$\`")"},
        {"it's", R"("it's")"},
        {"時計", "\"時計\""},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_quote_arg(c.in), c.out) << c.in;
}

// Two steps are tested together: choose_companion_script picks a script path, then
// companion_launch turns it into a node or npx launch. Asking for npx wins even when a script
// exists, and npx is also the fallback when no script is found.
TEST(Installer, LaunchModeFollowsTheChoiceAndWhatExists) {
    testing::TempDir dir("vantrel-script");
    const fs::path bare = dir / "tabberly.mjs";
    const fs::path spaced = dir / "my scripts" / "tabberly.mjs";
    testing::write_file(bare, "");
    testing::write_file(spaced, "");
    // This file is never created, yet the case that uses it expects a node launch. The answer of
    // the search is therefore taken as it is, while a configured path has to exist to be used.
    const std::string found = (dir / "found.mjs").string();
    // The return type is spelled out so that the lambda yields an optional and not a plain string.
    // It captures by reference, so the path must outlive the calls below.
    auto finds = [&]() -> std::optional<std::string> { return found; };
    const std::string missing = (dir / "missing.mjs").string();

    // The configured path is trimmed before it is looked up, as the case with blanks around it
    // shows. For the path with a space, hook_prefix holds it in quotes and first_arg without them.
    const struct {
        std::string cli_bin_path;
        bool use_npx;
        CompanionScriptSearch search;
        std::string command;
        std::string hook_prefix;
        std::string first_arg;
    } cases[] = {
        {bare.string(), true, no_script, "npx", "npx --yes @vantrel/tabberly", "--yes"},
        {bare.string(), false, no_script, "node", "node " + bare.string(), bare.string()},
        {"  " + bare.string() + " ", false, no_script, "node", "node " + bare.string(), bare.string()},
        {spaced.string(), false, no_script, "node", "node \"" + spaced.string() + "\"", spaced.string()},
        {missing, false, no_script, "npx", "npx --yes @vantrel/tabberly", "--yes"},
        {"", false, no_script, "npx", "npx --yes @vantrel/tabberly", "--yes"},
        {missing, false, finds, "node", "node " + found, found},
        {"", true, finds, "npx", "npx --yes @vantrel/tabberly", "--yes"},
    };
    for (const auto& c : cases) {
        const std::string script = choose_companion_script(c.cli_bin_path, c.search);
        const CompanionLaunch launch = companion_launch(script, c.use_npx, "http://c");
        EXPECT_EQ(launch.command, c.command) << c.cli_bin_path;
        // hook_prefix becomes part of a command line and needs shell quoting. The args are
        // separate list elements, where added quotes would become part of the file name.
        EXPECT_EQ(launch.hook_prefix, c.hook_prefix) << c.cli_bin_path;
        ASSERT_FALSE(launch.args.empty());
        EXPECT_EQ(launch.args.front(), c.first_arg) << c.cli_bin_path;
        // Whichever launcher comes first, the arguments end the same way: the mcp subcommand, then
        // the clock option and its address.
        const std::vector<std::string> tail(launch.args.end() - 3, launch.args.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"mcp", "--clock", "http://c"}));
    }
    // The npx arguments whole.
    EXPECT_EQ(companion_launch("", true, "http://c").args,
              (std::vector<std::string>{"--yes", "@vantrel/tabberly", "mcp", "--clock", "http://c"}));
}

// One address takes two routes. Hooks are single command strings and need quotes and an escaped
// dollar, so that a shell doesn't expand $b or split at the space. The server's arguments and
// environment are separate values and stay plain.
TEST(Installer, AClockAddressWithADollarIsQuotedInHooksAndPlainInTheServer) {
    AgentHome home;
    ASSERT_TRUE(home.install({"claude"}, "http://a$b c"));
    const Json settings = parse(home.read(".claude/settings.json"));
    EXPECT_EQ(settings["hooks"]["Stop"][0]["hooks"][0]["command"],
              R"(npx --yes @vantrel/tabberly hook Stop --agent claude --clock "http://a\$b c")");
    const Json server = parse(home.read(".claude.json"))["mcpServers"]["vantrel-tabberly"];
    EXPECT_EQ(server["args"], (Json{"--yes", "@vantrel/tabberly", "mcp", "--clock", "http://a$b c"}));
    EXPECT_EQ(server["env"], (Json{{"VANTREL_CLOCK_URL", "http://a$b c"}, {"VANTREL_TRANSPORT", "auto"}}));
    EXPECT_EQ(server["type"], "stdio");
    EXPECT_EQ(server["command"], "npx");
}

// Names match without regard to case, duplicates count once and unknown names are skipped without
// an error. "claude code" is not an accepted name, so that case writes nothing, whereas "AGY"
// selects Antigravity.
TEST(Installer, TargetsChooseTheAgents) {
    const std::string kSettings = ".claude/settings.json", kClaudeJson = ".claude.json", kCodexHooks = ".codex/hooks.json",
                      kCodexToml = ".codex/config.toml", kGemini = ".gemini/config/config.json",
                      kPlugin = ".gemini/config/plugins/vantrel-tabberly/plugin.json";
    // The order of the written files is fixed as Claude, Codex, Antigravity, whatever order the
    // caller gives: {"codex", "CLAUDE"} still lists the Claude files first.
    const struct {
        std::vector<std::string> targets;
        std::vector<std::string> written;  // relative, in order
    } cases[] = {
        {{"AGY"}, {kPlugin, ".gemini/config/plugins/vantrel-tabberly/mcp_config.json",
                   ".gemini/config/plugins/vantrel-tabberly/hooks.json",
                   ".gemini/config/plugins/vantrel-tabberly/skills/tabberly/SKILL.md", kGemini}},
        {{}, {}},
        {{"vim", "claude code"}, {}},
        {{"Claude", "claude", "unknown"}, {kSettings, kClaudeJson}},
        {{"codex", "CLAUDE"}, {kSettings, kClaudeJson, kCodexHooks, kCodexToml}},
        {{"AntiGravity", "cOdEx"}, {kCodexHooks, kCodexToml, kPlugin, ".gemini/config/plugins/vantrel-tabberly/mcp_config.json",
                                    ".gemini/config/plugins/vantrel-tabberly/hooks.json",
                                    ".gemini/config/plugins/vantrel-tabberly/skills/tabberly/SKILL.md", kGemini}},
    };
    for (const auto& c : cases) {
        AgentHome home;
        auto reply = home.install(c.targets, "http://c", "", true, "zh-CN");
        ASSERT_TRUE(reply) << reply.error().text();
        std::vector<std::string> expected;
        for (const auto& rel : c.written) expected.push_back((home.path() / rel).string());
        EXPECT_EQ(reply->updated_files, expected) << ::testing::PrintToString(c.targets);
        // Each case starts with a fresh home, so there is no earlier file that could be backed up.
        EXPECT_TRUE(reply->backups.empty());
        EXPECT_TRUE(reply->ok);
        // The message names all three agents even when the targets select fewer or none. It
        // depends on the language, not on what was written.
        EXPECT_EQ(reply->message, "已备份原配置并完成 Claude Code / Codex / Antigravity 安全合并");
        // Nothing else appears in the home.
        EXPECT_EQ(files_below(home.path()).size(), c.written.size()) << ::testing::PrintToString(c.targets);
        EXPECT_EQ(reply->report.cli_bin_detected, "");
        // The report gives the Claude path for every case, including those that don't select
        // Claude.
        EXPECT_EQ(reply->report.claude.hooks_path, (home.path() / kSettings).string());
    }
}

TEST(Installer, TheMessageFollowsTheLanguage) {
    EXPECT_EQ(configure_message("en-US"),
              "Existing configs backed up and safely merged for Claude Code / Codex / Antigravity");
    EXPECT_EQ(configure_message("zh-CN"), "已备份原配置并完成 Claude Code / Codex / Antigravity 安全合并");
    EXPECT_EQ(configure_message("zh-HK"), "已備份原設定並完成 Claude Code / Codex / Antigravity 安全合併");
    // A language with no text of its own falls back to English, so "fr" gives the same message as
    // "en".
    EXPECT_EQ(configure_message("fr"), configure_message("en"));
}

// --- Files that can't be read

TEST(Installer, AnUnreadableOrInvalidFileFailsTheCallAndStaysAsItWas) {
    const std::string settings_rel = ".claude/settings.json";
    // A repeated member counts as an error and isn't resolved by taking the last one. Otherwise a
    // rewrite would silently drop one of the two "hooks" values.
    const struct {
        std::string name;
        std::string content;  // empty with fifo
        bool fifo;
        std::string error_start;  // followed by the path and ": "
        std::string error_end;
    } cases[] = {
        {"syntax error", R"({"hooks": {)", false, "Invalid JSON in ", ""},
        {"member given twice", R"({"hooks": {}, "hooks": {"Stop": []}})", false, "Invalid JSON in ",
         "duplicate field `hooks`"},
        {"fifo", "", true, "Failed to read ", "not a regular file"},
        {"not UTF-8", "{\"a\": \"\xff\"}", false, "Failed to read ", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        AgentHome home;
        const fs::path path = home.path() / settings_rel;
        if (c.fifo) testing::make_fifo(path);
        else home.write(settings_rel, c.content);

        // The reply starts as an error with its own text, so a call that never ran can't be
        // mistaken for a result of the installer.
        Result<ConfigureReply> reply = make_error("not run");
        // Opening a FIFO for reading normally blocks until a writer appears. The helper reports
        // whether the call came to an end, so an installer that waits on the pipe shows up as a
        // failed assertion.
        ASSERT_TRUE(testing::finishes_beside_fifo(path, [&] { reply = home.install(); })) << c.name;
        ASSERT_FALSE(reply) << c.name;
        const std::string prefix = c.error_start + path.string() + ": ";
        EXPECT_EQ(reply.error().text().substr(0, prefix.size()), prefix) << c.name << ": " << reply.error().text();
        EXPECT_TRUE(reply.error().text().ends_with(c.error_end)) << c.name << ": " << reply.error().text();

        if (c.fifo) {
            struct stat st{};
            // lstat looks at the entry itself. The type is checked in place of the content,
            // because reading the FIFO back could block the test.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.name;
        } else {
            EXPECT_EQ(home.read(settings_rel), c.content) << c.name;
        }
        EXPECT_FALSE(home.has(settings_rel + ".bak-vantrel")) << c.name;
        // Nothing later was attempted.
        EXPECT_FALSE(home.has(".claude.json")) << c.name;
        EXPECT_FALSE(home.has(".codex")) << c.name;
        EXPECT_FALSE(home.has(".gemini")) << c.name;
        // files_below doesn't count the FIFO, hence 0 for that case. In the others the single file
        // is the settings file the test wrote.
        EXPECT_EQ(files_below(home.path()).size(), c.fifo ? 0u : 1u) << c.name;
    }
}

// There is no rollback across files. They are handled in order, the first failure ends the call,
// and what was written before it stays, with its backup.
TEST(Installer, ALaterFailureLeavesTheEarlierFilesWrittenAndBackedUp) {
    AgentHome home;
    home.write(".claude.json", R"({"a": 1})");
    // In UTF-8 the byte C3 opens a two-byte sequence and needs a following byte from 80 to BF. 28
    // is a plain "(", so the text is invalid.
    home.write(".codex/config.toml", "x = \"\xc3\x28\"\n");
    auto reply = home.install();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "Failed to read " + (home.path() / ".codex/config.toml").string() +
                                        ": stream did not contain valid UTF-8");
    EXPECT_EQ(home.read(".claude.json.bak-vantrel"), R"({"a": 1})");
    EXPECT_TRUE(home.has(".claude/settings.json"));
    EXPECT_TRUE(home.has(".codex/hooks.json"));
    EXPECT_EQ(home.read(".codex/config.toml"), "x = \"\xc3\x28\"\n");
    // The text is checked before a backup is made, so the file that failed has none beside it.
    EXPECT_FALSE(home.has(".codex/config.toml.bak-vantrel"));
    EXPECT_FALSE(home.has(".gemini"));
}

// The bound is inclusive: a file of exactly kMaxConfigFileBytes is merged, and one byte more is
// refused.
TEST(Installer, ReadsAreBoundedAt64MiB) {
    for (const std::size_t size : {kMaxConfigFileBytes, kMaxConfigFileBytes + 1}) {
        AgentHome home;
        std::string text = R"({"keep": true})";
        // Trailing spaces are valid after a JSON value, so the content parses at either size and
        // only the length decides the outcome.
        text.resize(size, ' ');
        home.write(".claude.json", text);
        auto reply = home.install({"claude"});
        if (size <= kMaxConfigFileBytes) {
            ASSERT_TRUE(reply) << reply.error().text();
            EXPECT_EQ(parse(home.read(".claude.json"))["keep"], true);
            // The backup has the full padded size, so it is a copy of the original bytes and not
            // the parsed value written out again.
            EXPECT_EQ(fs::file_size(home.path() / ".claude.json.bak-vantrel"), size);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().text(),
                      "Failed to read " + (home.path() / ".claude.json").string() + ": file too large");
            EXPECT_EQ(fs::file_size(home.path() / ".claude.json"), size);
            EXPECT_FALSE(home.has(".claude.json.bak-vantrel"));
        }
    }
}

// --- Backups, modes, links

TEST(Installer, TheBackupKeepsTheOriginalBytesAndModeAcrossRuns) {
    // The modes are set with chmod after the write, so the process umask has no part in them. Both
    // the backup and the rewritten file must take the mode over, or a 0600 file could become
    // readable to others.
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0640}}) {
        AgentHome home;
        const fs::path claude_json = home.path() / ".claude.json";
        home.write(".claude.json", R"({"numStartups": 3})");
        ASSERT_EQ(::chmod(claude_json.c_str(), mode), 0);
        ASSERT_TRUE(home.install({"claude"}));
        // The second run uses another address, so the file really changes again. The backup must
        // still hold the text from before the first run.
        ASSERT_TRUE(home.install({"claude"}, "http://another"));
        EXPECT_EQ(home.read(".claude.json.bak-vantrel"), R"({"numStartups": 3})");
        EXPECT_EQ(mode_of(home.path() / ".claude.json.bak-vantrel"), mode);
        EXPECT_EQ(mode_of(claude_json), mode);
        EXPECT_NE(home.read(".claude.json").find("http://another"), std::string::npos);
    }
}

TEST(Installer, NewFilesArePrivateAndAnEntryInTheBackupsPlaceIsKept) {
    AgentHome home;
    ASSERT_TRUE(home.install({"claude", "codex"}));
    // Files and folders the installer creates are open to their owner only: 0600 for files and
    // 0700 for folders.
    for (const char* rel : {".claude/settings.json", ".claude.json", ".codex/hooks.json", ".codex/config.toml"})
        EXPECT_EQ(mode_of(home.path() / rel), 0600u) << rel;
    EXPECT_EQ(mode_of(home.path() / ".claude"), 0700u);
    EXPECT_EQ(mode_of(home.path() / ".codex"), 0700u);

    // Whatever holds the backup's name stays, even a link: nothing is
    // written through it.
    testing::TempDir elsewhere("vantrel-elsewhere");
    testing::write_file(elsewhere / "victim", "untouched");
    // The name is still free here: .claude.json didn't exist before the first run, so that run had
    // nothing to back up. The second run finds the file there and meets the link in the backup's
    // place.
    ASSERT_EQ(::symlink((elsewhere / "victim").c_str(), (home.path() / ".claude.json.bak-vantrel").c_str()), 0);
    auto reply = home.install({"claude"});
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(testing::read_file(elsewhere / "victim"), "untouched");
    // Only the backup this run wrote is named: the planted entry is not ours.
    EXPECT_EQ(reply->backups, (std::vector<std::string>{(home.path() / ".claude/settings.json.bak-vantrel").string()}));
}

// The first backup is never overwritten, so it can't hold what the user wrote after the first run.
// When a later run has to discard such content, it saves the file again under the same name plus a
// dash and digits.
TEST(Installer, ARunThatMustReplaceKeepsTheFileAsItWasInATimedBackup) {
    // The flag is true when user content would be lost. A string under "Stop" is, as that event
    // needs a list, but one under "Elsewhen" is kept. BEGIN without END gives up all that follows
    // it, "mine = 2" included, while with only a blank line after it there is nothing to lose.
    const struct {
        const char* name;
        std::vector<std::string> targets;
        const char* file;
        std::string edited;  // what the user made of the file after the first run
        bool replaces;
    } cases[] = {
        {"hooks not an object", {"claude"}, ".claude/settings.json", R"({"hooks": ["mine"], "model": "opus"})", true},
        {"settings root not an object", {"claude"}, ".claude/settings.json", R"(["mine"])", true},
        {"servers not an object", {"claude"}, ".claude.json", R"({"mcpServers": "mine"})", true},
        {"plugins not an object", {"antigravity"}, ".gemini/config/config.json", R"({"plugins": 7})", true},
        {"BEGIN without END", {"codex"}, ".codex/config.toml", "a = 1\n# BEGIN VANTREL-TABBERLY\nmine = 2\n", true},
        {"an event not a list", {"claude"}, ".claude/settings.json", R"({"hooks": {"Stop": "mine"}})", true},
        {"hooks merged", {"codex"}, ".codex/hooks.json", R"({"hooks": {"Stop": []}, "mine": 1})", false},
        {"foreign entries of an event merged", {"claude"}, ".claude/settings.json",
         R"({"hooks": {"Stop": [{"matcher": "*", "hooks": [{"type": "command", "command": "mine"}]}]}})", false},
        {"an event of no agent's kept", {"claude"}, ".claude/settings.json", R"({"hooks": {"Elsewhen": "mine"}})",
         false},
        {"closed block merged", {"codex"}, ".codex/config.toml",
         "a = 1\n# BEGIN VANTREL-TABBERLY\nold = 2\n# END VANTREL-TABBERLY\nmine = 3\n", false},
        {"BEGIN at the end merged", {"codex"}, ".codex/config.toml", "a = 1\n# BEGIN VANTREL-TABBERLY\n\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentHome home;
        // The file needs valid content for its format before the first run, so that this run takes
        // the plain backup name.
        const std::string first_text = std::string_view(c.file).ends_with(".toml") ? "a = 1\n" : "{}";
        home.write(c.file, first_text);
        ASSERT_TRUE(home.install(c.targets));
        home.write(c.file, c.edited);
        auto reply = home.install(c.targets);
        ASSERT_TRUE(reply) << reply.error().text();

        const std::string first = (home.path() / c.file).string() + ".bak-vantrel";
        EXPECT_EQ(testing::read_file(first), first_text);
        std::vector<std::string> timed;
        // The dash after the first backup's name separates timed backups from the first one, which
        // would otherwise match the prefix too.
        for (const auto& name : reply->backups)
            if (name.starts_with(first + "-")) timed.push_back(name);
        // Timed backups are counted on disk as well as in the reply, so one that was made but not
        // reported, or reported but not made, is caught.
        std::size_t on_disk = 0;
        for (const auto& [rel, bytes] : files_below(home.path()))
            if ((home.path() / rel).string().starts_with(first + "-")) ++on_disk;
        if (!c.replaces) {
            EXPECT_TRUE(timed.empty());
            EXPECT_EQ(on_disk, 0u);
            continue;
        }
        ASSERT_EQ(timed.size(), 1u);
        EXPECT_EQ(on_disk, 1u);
        const std::string ms = timed[0].substr(first.size() + 1);
        EXPECT_FALSE(ms.empty());
        EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << ms;
        // The timed backup must hold the edited text byte for byte, since the rewritten file no
        // longer has the replaced part.
        EXPECT_EQ(testing::read_file(timed[0]), c.edited);
        EXPECT_EQ(mode_of(timed[0]), 0600u);
        // The rewrite went ahead and no longer holds what was replaced.
        EXPECT_EQ(home.read(c.file).find("mine"), std::string::npos);
    }
}

// Renaming a new file over the link would turn it into a plain file and leave the target stale.
// The write therefore has to go to the place the link leads to, and where the link dangles, the
// target is created there.
TEST(Installer, ALinkedConfigurationFileIsRewrittenAtItsTargetAndStaysALink) {
    const struct {
        std::string name;
        bool relative;
        bool target_exists;
    } cases[] = {{"absolute", false, true}, {"relative", true, true}, {"dangling", false, false}};
    for (const auto& c : cases) {
        AgentHome home;
        const fs::path dotfiles = home.path() / "dotfiles";
        const fs::path target = dotfiles / "claude-settings.json";
        const std::string original = R"({"model": "opus"})";
        fs::create_directories(dotfiles);
        if (c.target_exists) testing::write_file(target, original);
        fs::create_directories(home.path() / ".claude");
        const fs::path link = home.path() / ".claude/settings.json";
        // A relative link resolves from the folder that holds it, not from the working directory:
        // "../dotfiles" seen from .claude is the dotfiles folder in the home.
        const fs::path link_text = c.relative ? fs::path("../dotfiles/claude-settings.json") : target;
        ASSERT_EQ(::symlink(link_text.c_str(), link.c_str()), 0);

        // Two runs are made because the second has to find the link still in place and follow it
        // again.
        for (int run = 0; run < 2; ++run) ASSERT_TRUE(home.install({"claude"})) << c.name;
        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        // The link's text is compared as well, so a relative link may not come back as an absolute
        // one.
        EXPECT_EQ(fs::read_symlink(link), link_text) << c.name;
        const Json merged = parse(testing::read_file(target));
        EXPECT_TRUE(merged["hooks"].contains("Stop")) << c.name;
        if (c.target_exists) {
            EXPECT_EQ(merged["model"], "opus") << c.name;
            // The backup lies beside the link, under the link's name, and not beside the target in
            // the dotfiles folder.
            EXPECT_EQ(home.read(".claude/settings.json.bak-vantrel"), original) << c.name;
        }
        // The dotfiles folder holds the file and nothing else of ours.
        EXPECT_EQ(files_below(dotfiles).size(), 1u) << c.name;
    }
}

// The suffix goes after the existing extension. A name without one gets ".config" first, and a
// leading dot doesn't start an extension, so .profile counts as having none. An extension that
// isn't valid UTF-8 is dropped for ".config" too.
TEST(BackupPath, TakesTheExtensionOrConfig) {
    const struct {
        std::string path, backup;
    } cases[] = {
        {"/h/.claude/settings.json", "/h/.claude/settings.json.bak-vantrel"},
        {"/h/.claude.json", "/h/.claude.json.bak-vantrel"},
        {"/h/.codex/config.toml", "/h/.codex/config.toml.bak-vantrel"},
        {"/h/x", "/h/x.config.bak-vantrel"},
        {"/h/.profile", "/h/.profile.config.bak-vantrel"},
        {"/h/a.b.c", "/h/a.b.c.bak-vantrel"},
        {"/h/x.\xff", "/h/x.config.bak-vantrel"},
    };
    for (const auto& c : cases) EXPECT_EQ(backup_path_for(c.path).string(), c.backup) << c.path;
}

TEST(BackupConfigFile, MakesOneBackupAndNeverReplacesIt) {
    AgentHome home;
    // A missing file is a success with nothing in it, not an error: the outer result holds a
    // value, and the optional inside is empty.
    EXPECT_EQ(*backup_config_file(home.path() / "x"), std::nullopt);
    home.write("x", "one");
    ASSERT_EQ(::chmod((home.path() / "x").c_str(), 0640), 0);
    auto first = backup_config_file(home.path() / "x");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, std::optional<fs::path>(home.path() / "x.config.bak-vantrel"));
    home.write("x", "two");
    // The second call succeeds although it copies nothing. The backup keeps "one", not the newer
    // "two".
    ASSERT_TRUE(backup_config_file(home.path() / "x"));
    EXPECT_EQ(home.read("x.config.bak-vantrel"), "one");
    EXPECT_EQ(mode_of(home.path() / "x.config.bak-vantrel"), 0640u);
    // No temporary file is left beside it.
    EXPECT_EQ(files_below(home.path()).size(), 2u);
}

// --- Antigravity

TEST(AntigravityPlugin, AClockAddressWithASpaceIsQuotedInEveryHookAndPlainInTheServer) {
    AgentHome home;
    // The address is given twice: the launch carries it in the server's arguments, and the
    // installer gets it again as a parameter. Both have to be the same, as the hooks and the
    // server are checked against one address.
    const CompanionLaunch launch = companion_launch("", true, "http://my clock");
    auto installed = install_antigravity_plugin(home.path(), "http://my clock", launch);
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_TRUE(installed->backups.empty());
    EXPECT_EQ(installed->files.size(), 5u);

    const Json hooks = parse(home.read(".gemini/config/plugins/vantrel-tabberly/hooks.json"));
    const std::string prefix = "npx --yes @vantrel/tabberly hook ";
    const std::string suffix = " --agent antigravity --clock \"http://my clock\"";
    // SessionStart and Stop list their commands directly, while PostToolUse and PreToolUse wrap
    // them in an inner hooks list. That is why the index paths below differ in depth.
    EXPECT_EQ(hooks["vantrel-tabberly"]["SessionStart"][0],
              (Json{{"type", "command"}, {"command", prefix + "SessionStart" + suffix}, {"timeout", 5}}));
    EXPECT_EQ(hooks["vantrel-tabberly"]["PostToolUse"][0]["hooks"][0]["command"], prefix + "PostToolUse" + suffix);
    EXPECT_EQ(hooks["vantrel-tabberly"]["Stop"][0]["command"], prefix + "Stop" + suffix);
    // PreToolUse sits in a group of its own with a longer timeout, 20 against 5 for SessionStart.
    // The group is written with "enabled" false, so it is off after an install.
    EXPECT_EQ(hooks["vantrel-critical-gate"]["PreToolUse"][0]["hooks"][0],
              (Json{{"type", "command"}, {"command", prefix + "PreToolUse" + suffix}, {"timeout", 20}}));
    EXPECT_EQ(hooks["vantrel-critical-gate"]["enabled"], false);

    const Json mcp = parse(home.read(".gemini/config/plugins/vantrel-tabberly/mcp_config.json"));
    // The whole object is compared, so an extra member fails the test, for instance the "type"
    // that the Claude server entry has.
    EXPECT_EQ(mcp["mcpServers"]["vantrel-tabberly"],
              (Json{{"command", "npx"},
                    {"args", {"--yes", "@vantrel/tabberly", "mcp", "--clock", "http://my clock"}},
                    {"env", {{"VANTREL_CLOCK_URL", "http://my clock"}, {"VANTREL_TRANSPORT", "auto"}}}}));
}

// A "plugins" value that is a list is replaced by an object. In an object the quillmate entry is
// removed, other plugins stay, and the own entry is written anew and not merged, so its "pinned"
// member is gone and "enabled" is true again.
TEST(AntigravityPlugin, ConfigJsonKeepsOtherPluginsAndMembers) {
    const struct {
        std::string before;
        Json plugins;
    } cases[] = {
        {R"({"plugins": ["a"], "z": 1})", {{"vantrel-tabberly", {{"enabled", true}}}}},
        {R"({"plugins": {"vantrel-quillmate": {"enabled": true}, "b": {"enabled": false}}, "z": 1})",
         {{"b", {{"enabled", false}}}, {"vantrel-tabberly", {{"enabled", true}}}}},
        {R"({"plugins": {"vantrel-tabberly": {"enabled": false, "pinned": true}}, "z": 1})",
         {{"vantrel-tabberly", {{"enabled", true}}}}},
    };
    for (const auto& c : cases) {
        AgentHome home;
        home.write(".gemini/config/config.json", c.before);
        auto installed = install_antigravity_plugin(home.path(), "http://c", companion_launch("", true, "http://c"));
        ASSERT_TRUE(installed) << installed.error().text();
        // The first backup already holds the file as it was: no second one.
        EXPECT_EQ(installed->backups, std::vector<fs::path>{home.path() / ".gemini/config/config.json.bak-vantrel"});
        const Json after = parse(home.read(".gemini/config/config.json"));
        EXPECT_EQ(after["plugins"], c.plugins) << c.before;
        EXPECT_EQ(after["z"], 1) << c.before;
    }
}

}  // namespace
}  // namespace vantrel::cli_hooks
