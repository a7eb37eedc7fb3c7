// Codex's config.toml: the marked block's exact text, what the rewrite keeps
// and drops, and a real TOML reader (Python's tomllib) on what is written.
#include "cli_hooks/codex_config.hpp"

#include <gtest/gtest.h>

#include "agent_home.hpp"
#include "platform/process.hpp"

namespace vantrel::cli_hooks {
namespace {

using util::Json;

// Checks the TOML written for Codex in three stages: the block builder and its string escaping,
// the rewrite that puts the block into an existing config, and a whole install whose result Python
// parses back. The expected rewrite results are built from this shared block, so the exact-text
// test is what ties it to literal bytes. The block has no final line feed; the rewrite adds it. In
// the last stage the installer writes into a temporary home and toml_server_table turns the file
// into JSON for comparison.
const std::string kBlock = codex_block("npx", {"--yes", "@vantrel/tabberly", "mcp", "--clock", "http://c"}, "http://c");

TEST(CodexBlock, ExactText) {
    EXPECT_EQ(kBlock,
              "# BEGIN VANTREL-TABBERLY\n"
              "[mcp_servers.vantrel-tabberly]\n"
              "command = \"npx\"\n"
              "args = [\"--yes\", \"@vantrel/tabberly\", \"mcp\", \"--clock\", \"http://c\"]\n"
              "env = { VANTREL_CLOCK_URL = \"http://c\", VANTREL_TRANSPORT = \"auto\" }\n"
              "# END VANTREL-TABBERLY");
    // With no arguments the args key stays, as an empty array, and the address still reaches env,
    // because it comes from the third parameter and not from the argument list.
    EXPECT_EQ(codex_block("node", {}, "x"),
              "# BEGIN VANTREL-TABBERLY\n[mcp_servers.vantrel-tabberly]\ncommand = \"node\"\nargs = []\n"
              "env = { VANTREL_CLOCK_URL = \"x\", VANTREL_TRANSPORT = \"auto\" }\n# END VANTREL-TABBERLY");
}

TEST(CodexBlock, StringLiterals) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"a b", R"("a b")"},
        {R"(q"q)", R"("q\"q")"},
        {R"(b\s)", R"("b\\s")"},
        {"$x", R"("$x")"},
        {"時計", "\"時計\""},
        {"a\x7f" "b", R"("a\u007fb")"},
        {"t\tn\nc\x01", R"("t\tn\nc\u0001")"},
    };
    for (const auto& c : cases) EXPECT_EQ(toml_string_literal(c.in), c.out) << c.in;
}

TEST(CodexRewrite, KeepsTheUsersLinesAndReplacesOwnTablesByOneBlock) {
    // Kept text ends in a line feed, so the one at the start of tail makes a blank line before the
    // block. When nothing is kept, the block comes first without it.
    const std::string tail = "\n" + kBlock + "\n";
    // An own table runs from its header to the next header that is not its own, which is why
    // [other] survives in the quoted case. An open BEGIN marker is stronger: without an END, even
    // the foreign table [x] is dropped.
    const struct {
        std::string name, in, out;
    } cases[] = {
        {"empty", "", kBlock + "\n"},
        {"blank lines only", "\n \n\t\n", kBlock + "\n"},
        {"foreign only", "model = \"o3\"\n", "model = \"o3\"\n" + tail},
        {"no final line feed", "model = \"o3\"", "model = \"o3\"\n" + tail},
        {"quoted own table, its lines and its env sub-table go; other stays",
         "a = 1\n[mcp_servers.\"vantrel-tabberly\"]\ncommand = \"node\"\n\n[mcp_servers.\"vantrel-tabberly\".env]\n"
         "X = \"1\"\n[other]\nkey = 2\n",
         "a = 1\n[other]\nkey = 2\n" + tail},
        {"single-quoted and spaced headers", "  [ mcp_servers.'vantrel-tabberly' ]  \nx = 1\n[keep]\n",
         "[keep]\n" + tail},
        {"older name", "[mcp_servers.vantrel-quillmate]\ncommand = \"npx\"\n[mcp_servers.github]\ncommand = \"d\"\n",
         "[mcp_servers.github]\ncommand = \"d\"\n" + tail},
        {"a longer name is someone else's", "[mcp_servers.vantrel-tabberly2]\nx = 1\n",
         "[mcp_servers.vantrel-tabberly2]\nx = 1\n" + tail},
        {"old block replaced",
         "a = 1\n# BEGIN VANTREL-TABBERLY\n[mcp_servers.vantrel-tabberly]\ncommand = \"old\"\n# END VANTREL-TABBERLY\nb = 2\n",
         "a = 1\nb = 2\n" + tail},
        {"BEGIN without END drops the rest", "a = 1\n  # BEGIN VANTREL-TABBERLY \n[x]\ny = 2\n", "a = 1\n" + tail},
        {"END outside a block is dropped", "a = 1\n# END VANTREL-TABBERLY\nb = 2\n", "a = 1\nb = 2\n" + tail},
        {"CRLF comes out LF", "a = 1\r\n[t]\r\nb = \"x\"\r\n\r\n", "a = 1\n[t]\nb = \"x\"\n" + tail},
        {"every carriage return before a line feed goes", "a = 1\r\r\n", "a = 1\n" + tail},
        {"other lines stay untrimmed", "  a = 1  \n\tb = 2\n", "  a = 1  \n\tb = 2\n" + tail},
        {"blank lines inside stay", "a = 1\n\n\nb = 2\n\n\n", "a = 1\n\n\nb = 2\n" + tail},
    };
    for (const auto& c : cases) {
        const std::string once = rewrite_codex_config(c.in, kBlock);
        EXPECT_EQ(once, c.out) << c.name;
        // The rewrite must reproduce its own output. It takes out the old block and the blank line
        // before it, then appends both again; if trailing blank lines were kept, the file would
        // grow with each install.
        EXPECT_EQ(rewrite_codex_config(once, kBlock), once) << c.name;
    }
}

TEST(CodexRewrite, OwnTableHeaders) {
    // The name has to end where the key part ends: .env below it still counts as own, an extra x
    // does not. Array-of-tables headers, plain keys and an unclosed bracket are refused too.
    const struct {
        std::string line;
        bool own;
    } cases[] = {
        {"[mcp_servers.vantrel-tabberly]", true},
        {"[mcp_servers.\"vantrel-tabberly\"]", true},
        {"[mcp_servers.vantrel-tabberly.env]", true},
        {"[mcp_servers.vantrel-quillmate]", true},
        {"  [mcp_servers.vantrel-tabberly] # comment", true},
        {"[mcp_servers.vantrel-tabberlyx]", false},
        {"[mcp_servers]", false},
        {"[[mcp_servers.vantrel-tabberly]]", false},
        {"mcp_servers.vantrel-tabberly = 1", false},
        {"[mcp_servers.vantrel-tabberly", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_codex_table_header(c.line), c.own) << c.line;
}

// Python's tomllib as the TOML reader: the server's table as JSON.
Result<Json> toml_server_table(const fs::path& file) {
    // With -c, the path arrives as sys.argv[1], so it needs no quoting inside the script. A
    // missing table raises KeyError, which ends Python with a failure status and so reaches the
    // caller as an error.
    static const char* kScript =
        "import json, sys, tomllib\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    doc = tomllib.load(f)\n"
        "print(json.dumps({'server': doc['mcp_servers']['vantrel-tabberly'], 'top': sorted(doc.keys())}))\n";
    auto out = platform::run_process({.argv = {VANTREL_PYTHON3, "-c", kScript, file.string()}});
    if (!out) return out.error();
    if (!out->success()) return make_error("python3: " + out->err);
    return util::parse_json_strict(out->out);
}

TEST(CodexConfig, TomllibReadsTheCommandArgsAndEnvForAwkwardAddresses) {
    testing::TempDir scripts("vantrel-scripts");
    const std::string odd_script = (scripts / "my \"dir\" \\ $x" / "tabberly.mjs").string();
    testing::write_file(odd_script, "");
    const struct {
        std::string clock;
        std::string cli_bin_path;
    } cases[] = {
        {"http://my clock:8080", ""},
        {"http://a\"b", ""},
        {"http://a\\b", ""},
        {"http://$HOME", ""},
        {"http://時計.local", ""},
        {"http://c\x7f" "d", ""},
        {"http://c\td", ""},
        {"http://all \" \\ $ \x7f 時計", odd_script},
    };
    for (const auto& c : cases) {
        AgentHome home;
        // TOML forbids defining a table twice, so if the quoted old table survived beside the new
        // block, tomllib would reject the file.
        home.write(".codex/config.toml", "model = \"o3\"\r\n[mcp_servers.\"vantrel-tabberly\"]\r\ncommand = \"x\"\r\n");
        // npx is switched off here, yet the cases with an empty script path still expect the npx
        // command: the default search in AgentHome finds no script that node could run.
        auto reply = home.install({"codex"}, c.clock, c.cli_bin_path, false);
        ASSERT_TRUE(reply) << reply.error().text();
        auto table = toml_server_table(home.path() / ".codex/config.toml");
        ASSERT_TRUE(table) << c.clock << ": " << table.error().text() << "\n" << home.read(".codex/config.toml");
        Json args = c.cli_bin_path.empty() ? Json{"--yes", "@vantrel/tabberly", "mcp", "--clock", c.clock}
                                           : Json{c.cli_bin_path, "mcp", "--clock", c.clock};
        EXPECT_EQ((*table)["server"],
                  (Json{{"command", c.cli_bin_path.empty() ? "npx" : "node"},
                        {"args", args},
                        {"env", {{"VANTREL_CLOCK_URL", c.clock}, {"VANTREL_TRANSPORT", "auto"}}}}))
            << c.clock;
        EXPECT_EQ((*table)["top"], (Json{"mcp_servers", "model"})) << c.clock;
        EXPECT_TRUE(reply->report.codex.mcp_ok);
    }
}

}  // namespace
}  // namespace vantrel::cli_hooks
