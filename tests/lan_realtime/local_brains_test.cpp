/*
 * Checks how a spoken prompt becomes a reply from a helper on this machine: a terminal bridge, an
 * OpenClaw gateway, its command-line agent or an Ollama-style chat server. The end-to-end tests
 * fill a LocalBrainRequest, pass it to local_brain_reply and look at three things: the reply, the
 * technical error and the traffic that simulated servers, fake scripts or the voice inbox
 * recorded. Later tests call the pieces directly: the agent runner, the search for its executable,
 * config parsing, address building and reply extraction. HOME, PATH and the working folder belong
 * to the whole process, so scoped helpers set them up before a call and put them back afterwards.
 */
#include "lan_realtime/local_brains.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "injection_rig.hpp"
#include "lan_realtime/voice_inbox.hpp"
#include "sim/chat_sim.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/grace_child.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace fs = std::filesystem;

// A loopback port where nothing listens.
std::string closed_base() {
    // The zeroed address leaves the port at 0, so the kernel picks a free one at bind. The socket
    // never listens and is closed before returning, so a later connect is refused at once instead
    // of waiting for a timeout.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname reads the length as the buffer size and writes back the real one, so it has to
    // be set first. The call is what reveals the port the kernel chose.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Searching backwards from position 0 can only match at the very start, so the rest of a long
// string is never scanned.
bool starts_with(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// A HOME with an `openclaw` of the test's making on PATH (home/bin only).
class OpenClawHome {
public:
    // PATH already names this folder when the body runs, because member initialisers come first.
    // The folder starts empty, so a test that never calls cli() has no agent here.
    OpenClawHome() { fs::create_directories(home.path() / "bin"); }
    // Writes the body as an executable shell script and returns its path. LOG is set to the home
    // folder, so a script can leave files there for read() to pick up. Mode 0700 makes it runnable
    // while nobody but the owner can write to it, which the search for the agent insists on.
    std::string cli(const std::string& body) {
        auto path = home.path() / "bin" / "openclaw";
        testing::write_file(path, "#!/bin/sh\nLOG='" + home.path().string() + "'\n" + body + "\n");
        ::chmod(path.c_str(), 0700);
        return path.string();
    }
    // Writes the OpenClaw config at the place under HOME that the discovery test passes in. A
    // second call replaces the text of the first.
    void config(const std::string& text) {
        fs::create_directories(home.path() / ".openclaw");
        testing::write_file(home.path() / ".openclaw" / "openclaw.json", text);
    }
    std::string read(const std::string& name) const { return testing::read_file(home.path() / name); }

    // Must stay declared above path_, whose initialiser calls home.path(). Destruction runs the
    // other way, so PATH is restored before the folder goes away.
    testing::TempHome home;

private:
    // The system folders stay on PATH because the scripts use tools such as touch and sed.
    testing::ScopedEnv path_{"PATH", (home.path() / "bin").string() + ":/usr/bin:/bin"};
};

// The waits for servers and processes are long enough for a busy machine, since a passing test
// rarely reaches them. The pauses that injection makes on every run are cut to a millisecond to
// keep the tests quick. Tests about timeouts lower single fields afterwards.
LocalBrainLimits short_limits() {
    LocalBrainLimits l;
    l.connect_ms = 2'000;
    l.gateway_ms = 20'000;
    l.chat_ms = 20'000;
    l.cli_limit = std::chrono::seconds(20);
    l.cli_grace = std::chrono::seconds(2);
    l.injection.window_wait = std::chrono::seconds(20);
    l.injection.window_poll = std::chrono::milliseconds(10);
    l.injection.settle = std::chrono::milliseconds(1);
    l.injection.between_keys = std::chrono::milliseconds(1);
    return l;
}

// Has to equal the instruction sent for English byte for byte, because the gateway case compares
// the whole request body with it.
const char* kEnglishInstruction =
    "You are the user's AI desk companion. Reply concisely and naturally in conversational English suitable for "
    "spoken voice playback (typically 1-3 short sentences, avoiding heavy Markdown).";

TEST(LocalBrains, EachBrainAndItsFallbacks) {
    struct Case {
        const char* what;
        // Runs after the loop has filled in working defaults, so a row states only what differs
        // from a healthy gateway and a healthy chat server.
        std::function<void(LocalBrainRequest&, sim::ChatSim& gateway, sim::ChatSim& ollama, OpenClawHome&)> setup;
        std::string brain_used;
        // Also decides whether an error is expected: the loop demands one exactly when this is
        // false, even where a fallback gave the answer.
        bool ok;
        std::function<void(const LocalBrainReply&, sim::ChatSim& gateway, sim::ChatSim& ollama, OpenClawHome&)> check;
    };
    const Case cases[] = {
        {"blank prompt", [](auto& r, auto&, auto&, auto&) { r.prompt = " \n "; }, "none", false,
         [](const LocalBrainReply& reply, auto& gw, auto& ol, auto&) {
             // A prompt of blanks and line breaks counts as empty after trimming, and the request
             // ends before either server is contacted.
             EXPECT_EQ(reply.error, "Prompt is empty");
             EXPECT_EQ(reply.reply, "");
             EXPECT_TRUE(gw.requests().empty());
             EXPECT_TRUE(ol.requests().empty());
         }},
        {"ollama", [](auto& r, auto&, auto&, auto&) { r.settings.local_brain_target = " Ollama "; }, "ollama:qwen2.5:7b",
         true,
         [](const LocalBrainReply& reply, auto& gw, auto& ol, auto&) {
             // The target " Ollama " is trimmed and compared without regard to case. No model is
             // set in this row, so the name in brain_used and in the request body is the default.
             EXPECT_EQ(reply.reply, "Hello from the model.");
             EXPECT_EQ(reply.error, std::nullopt);
             ASSERT_EQ(ol.count("POST", "/v1/chat/completions"), 1u);
             // The chat server gets no Authorization header.
             EXPECT_EQ(ol.requests()[0].header("Authorization"), std::nullopt);
             EXPECT_EQ(ol.requests()[0].parsed_body()["model"], "qwen2.5:7b");
             EXPECT_TRUE(gw.requests().empty());
         }},
        {"a blank requested target: the stored one",
         [](auto& r, auto&, auto&, auto&) {
             // A requested target of blanks counts as not given, so the stored one decides. The
             // model is trimmed too: " llama3:8b " is sent and reported as "llama3:8b".
             r.requested_target = " \t ";
             r.settings.local_brain_target = "OLLAMA";
             r.settings.ollama_model = " llama3:8b ";
         },
         "ollama:llama3:8b", true,
         [](const LocalBrainReply&, auto& gw, auto& ol, auto&) {
             EXPECT_EQ(ol.requests().at(0).parsed_body()["model"], "llama3:8b");
             EXPECT_TRUE(gw.requests().empty());
         }},
        {"any other requested word: OpenClaw",
         [](auto& r, auto&, auto&, auto&) {
             // A requested word that is not blank beats the stored target even when it is unknown.
             // "gpt" therefore leads to OpenClaw and not back to the stored "ollama".
             r.requested_target = "gpt";
             r.settings.local_brain_target = "ollama";
         },
         "openclaw:http:main", true, [](const LocalBrainReply&, auto&, auto& ol, auto&) { EXPECT_TRUE(ol.requests().empty()); }},
        {"ollama down",
         [](auto& r, auto&, auto&, auto&) {
             r.settings.local_brain_target = "ollama";
             r.settings.ollama_base_url = closed_base();
             r.settings.ollama_model = " llama3 ";
         },
         "ollama-offline", false,
         [](const LocalBrainReply& reply, auto&, auto&, auto&) {
             // The reply is a sentence meant for the user, while the error keeps the technical
             // cause. Only the start of the error is compared, as the rest depends on how the
             // connection failed.
             EXPECT_EQ(reply.reply,
                       "Local Ollama or LM Studio is unreachable. Please ensure the server is running and a model is "
                       "loaded.");
             ASSERT_TRUE(reply.error);
             EXPECT_TRUE(starts_with(*reply.error, "Ollama HTTP request failed: ")) << *reply.error;
         }},
        {"gateway", [](auto&, auto&, auto&, auto&) {}, "openclaw:http:main", true,
         [](const LocalBrainReply& reply, auto& gw, auto& ol, auto&) {
             // The loop sets the gateway's answer to "  from the gateway ", so this also shows
             // that replies are trimmed.
             EXPECT_EQ(reply.reply, "from the gateway");
             ASSERT_EQ(gw.count("POST", "/v1/chat/completions"), 1u);
             const auto req = gw.requests()[0];
             // The agent id appears in three places that must agree: this header, the model
             // "openclaw:main" and the brain_used value "openclaw:http:main".
             EXPECT_EQ(req.header("x-openclaw-agent-id"), "main");
             EXPECT_EQ(req.header("Authorization"), std::nullopt);
             // Comparing raw text pins the key order as well as the values: content before role,
             // then messages, model and stream. The prompt appears without the blanks the loop put
             // around it.
             EXPECT_EQ(req.body, std::string(R"({"messages":[{"content":")") + kEnglishInstruction +
                                     R"(","role":"system"},{"content":"what time is it","role":"user"}],)"
                                     R"("model":"openclaw:main","stream":false})");
             EXPECT_TRUE(ol.requests().empty());
         }},
        {"gateway with token and agent",
         [](auto& r, auto&, auto&, auto&) {
             // Token and agent id are trimmed before use, so " tok-1 " is sent as "Bearer tok-1".
             // A blank left inside would change the header value.
             r.settings.openclaw_api_token = " tok-1 ";
             r.settings.openclaw_agent_id = " coder ";
             // The language selects the system instruction; zh-TW gives the Traditional Chinese
             // text checked below.
             r.settings.language = "zh-TW";
         },
         "openclaw:http:coder", true,
         [](const LocalBrainReply&, auto& gw, auto&, auto&) {
             const auto req = gw.requests().at(0);
             EXPECT_EQ(req.header("Authorization"), "Bearer tok-1");
             EXPECT_EQ(req.header("x-openclaw-agent-id"), "coder");
             EXPECT_EQ(req.parsed_body()["model"], "openclaw:coder");
             EXPECT_EQ(req.parsed_body()["messages"][0]["content"],
                       "你是使用者的桌面 AI 語音夥伴，請用簡潔自然、適合語音播報的繁體中文回覆（一般 1 到 3 句話，避免冗長 Markdown）。");
         }},
        {"a line break in the agent id is refused before sending",
         [](auto& r, auto&, auto&, auto&) {
             // A line break inside a header value would end that header and start another, so the
             // request is refused before anything is sent.
             r.settings.openclaw_agent_id = "main\r\nX-Evil: 1";
             // If the chat server were up, its fallback answer would succeed and the gateway error
             // would not be reported. Closing it makes that error visible.
             r.settings.ollama_base_url = closed_base();
         },
         "openclaw-offline", false,
         [](const LocalBrainReply& reply, auto& gw, auto&, auto&) {
             EXPECT_EQ(reply.error, "OpenClaw HTTP request failed: a header value holds a line break");
             EXPECT_TRUE(gw.requests().empty());
         }},
        {"command-line agent",
         [](auto& r, auto&, auto&, OpenClawHome& oc) {
             // The agent is tried only once the gateway has failed, so the gateway is pointed at a
             // closed port.
             r.settings.openclaw_base_url = closed_base();
             r.allow_cli = true;
             // The script stores each argument on a line of its own, which shows that the prompt
             // arrives as one argument and is not split at its blanks.
             oc.cli("printf '%s\\n' \"$@\" > \"$LOG/cli.args\"\n"
                    "echo '{\"result\":{\"payloads\":[{\"text\":\" one \"},{\"text\":\"\"},{\"text\":\"two\"}]}}'");
         },
         "openclaw:cli", true,
         [](const LocalBrainReply& reply, auto&, auto& ol, OpenClawHome& oc) {
             // Each payload text is trimmed, the empty one is dropped and the rest are joined with
             // a line break: " one ", "", "two" becomes "one\ntwo". An answer from the agent also
             // means that the chat server is not asked.
             EXPECT_EQ(reply.reply, "one\ntwo");
             EXPECT_EQ(oc.read("cli.args"), "agent\n--message\nwhat time is it\n--json\n");
             EXPECT_TRUE(ol.requests().empty());
         }},
        {"gateway down, no agent: the chat server instead",
         [](auto& r, auto&, auto&, OpenClawHome& oc) {
             r.settings.openclaw_base_url = closed_base();
             r.allow_cli = false;  // an agent on PATH is not even looked for
             // The script would leave a file named "ran", so its absence proves that the agent was
             // never started, not merely that its output was ignored.
             oc.cli("touch \"$LOG/ran\"; echo never");
         },
         "ollama:qwen2.5:7b (openclaw-fallback)", true,
         [](const LocalBrainReply& reply, auto&, auto& ol, OpenClawHome& oc) {
             EXPECT_EQ(reply.reply, "Hello from the model.");
             // A fallback that succeeds clears the earlier gateway failure; only the suffix in
             // brain_used tells that the first choice did not answer.
             EXPECT_EQ(reply.error, std::nullopt);
             EXPECT_EQ(ol.count("POST", "/v1/chat/completions"), 1u);
             EXPECT_FALSE(fs::exists(oc.home.path() / "ran"));
         }},
        {"everything down, agent failing",
         [](auto& r, auto& gw, auto&, OpenClawHome& oc) {
             // An HTTP error status counts as a failed gateway just as a refused connection does,
             // and its trimmed body becomes the detail of the message.
             gw.set_status("POST", "/v1/chat/completions", 503, " gateway asleep ");
             r.settings.ollama_base_url = closed_base();
             r.allow_cli = true;
             oc.cli("echo 'no agent configured' >&2; exit 3");
         },
         "openclaw-offline", false,
         [](const LocalBrainReply& reply, auto&, auto&, auto&) {
             // Failures are joined with "; " in the order they were tried, gateway first and agent
             // second. The chat server's own failure shows in the reply but not here.
             EXPECT_EQ(reply.error, "OpenClaw HTTP 503: gateway asleep; openclaw CLI exited 3: no agent configured");
             EXPECT_EQ(reply.reply,
                       "Local OpenClaw is not running and Ollama is unreachable. Start OpenClaw Gateway, or switch the "
                       "local brain target above to Ollama or Coding Terminal.");
         }},
        {"everything down, no agent",
         [](auto& r, auto& gw, auto&, auto&) {
             // A 200 status is not enough: a body that does not parse is a gateway failure too,
             // with wording of its own.
             gw.set_status("POST", "/v1/chat/completions", 200, "not json");
             r.settings.ollama_base_url = closed_base();
             r.settings.language = "zh-CN";
         },
         "openclaw-offline", false,
         [](const LocalBrainReply& reply, auto&, auto&, auto&) {
             ASSERT_TRUE(reply.error);
             EXPECT_TRUE(starts_with(*reply.error, "Invalid OpenClaw JSON response: ")) << *reply.error;
             // No script was written into this home, so no agent ran and the error must not
             // mention one.
             EXPECT_EQ(reply.error->find("openclaw CLI"), std::string::npos);
             EXPECT_EQ(reply.reply,
                       "本地龙虾 OpenClaw 暂未启动，且 Ollama 未就绪。请先启动 OpenClaw 网关，或在上方切换至 Ollama 或编码终端模式。");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Home and servers are new for each row, so request counts start at zero and no script
        // from an earlier row can be found.
        OpenClawHome oc;
        sim::ChatSim gateway, ollama;
        gateway.set_reply("  from the gateway ");
        LocalBrainRequest request;
        request.prompt = "  what time is it ";
        request.settings.language = "en-US";
        request.settings.local_brain_target = "openclaw";
        // The added slash shows that the base address is tidied: requests still arrive at
        // /v1/chat/completions without a doubled slash.
        request.settings.openclaw_base_url = gateway.base_url() + "/";
        request.settings.ollama_base_url = ollama.base_url();
        // Must come after the defaults above, or they would overwrite what the row changes.
        c.setup(request, gateway, ollama, oc);
        auto reply = local_brain_reply(request, short_limits());
        EXPECT_EQ(reply.brain_used, c.brain_used);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.error.has_value(), !c.ok);
        c.check(reply, gateway, ollama, oc);
    }
}

TEST(LocalBrains, TheTerminalBridgeQuotesFortyEightCharacters) {
    testing::TempHome home;
    testing::InjectionRig rig;
    rig.window_open();
    LocalBrainRequest request;
    // Again trimmed and compared without case, and it wins over the stored "ollama" on the next
    // line.
    request.requested_target = " Terminal ";
    request.settings.local_brain_target = "ollama";
    request.settings.terminal_target = "cursor";
    std::string prompt;
    for (int i = 0; i < 30; ++i) prompt += "\u4f60\u597d";  // 60 characters
    request.prompt = " " + prompt + " ";
    // Each of these characters takes three bytes in UTF-8, so 48 characters are 144 of the 180
    // bytes. A limit counted in bytes would stop after 16 characters, and one that is no multiple
    // of three would split a character.
    const std::string first48 = prompt.substr(0, 48 * 3);
    const std::pair<std::string, std::string> languages[] = {
        {"en-US", "Sent to Cursor: " + first48},
        {"zh-CN", "已发送到 Cursor：" + first48},
        {"zh-TW", "已傳送到 Cursor：" + first48},
    };
    // Starting at zero also requires the first number taken to be above zero.
    std::uint64_t last_seq = 0;
    for (const auto& [language, expected] : languages) {
        request.settings.language = language;
        auto reply = local_brain_reply(request, short_limits());
        EXPECT_EQ(reply.brain_used, "terminal:Cursor");
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.reply, expected);
        auto inbox = read_voice_inbox_json(testing::read_file(home.data_dir() / "voice_inbox.json"));
        ASSERT_TRUE(inbox);
        // Only the spoken confirmation is shortened. The inbox holds all 60 characters, without
        // the blanks around the prompt.
        EXPECT_EQ(inbox->latest->text, prompt);
        EXPECT_GT(inbox->latest->seq, last_seq);  // each bridge request takes the next number
        last_seq = inbox->latest->seq;
    }
    // The clipboard tool was handed the full text as well, not the 48 quoted characters.
    EXPECT_EQ(rig.tools.read("xclip.stdin"), prompt);

    // A short prompt is quoted whole.
    request.prompt = "ls";
    // A bare "en" gives the same English wording as "en-US".
    request.settings.language = "en";
    EXPECT_EQ(local_brain_reply(request, short_limits()).reply, "Sent to Cursor: ls");
}

// The terminal bridge's reply in the three UI languages, `why` its detail;
// the text is saved in the voice inbox whatever happened.
void expect_terminal_replies(const testing::TempHome& home, const std::string& why,
                             const std::array<std::pair<std::string, std::string>, 3>& languages,
                             const std::string& terminal_target = "auto") {
    // Every turn builds a new request and meets the same failure, so the error must be identical
    // in all three languages while the sentence around it is translated.
    for (const auto& [language, expected] : languages) {
        LocalBrainRequest request;
        request.prompt = "hello";
        // Upper case on purpose: the stored target is matched without regard to case, like the
        // requested one.
        request.settings.local_brain_target = "TERMINAL";
        request.settings.terminal_target = terminal_target;
        request.settings.language = language;
        auto reply = local_brain_reply(request, short_limits());
        EXPECT_EQ(reply.brain_used, "terminal-error");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, why);
        EXPECT_EQ(reply.reply, expected);
    }
    // Saving to the inbox does not depend on the injection, so the dictated text survives each of
    // the failures tested through this helper.
    EXPECT_TRUE(fs::exists(home.data_dir() / "voice_inbox.json"));
}

TEST(LocalBrains, TheTerminalBridgeFailureInThreeLanguages) {
    testing::TempHome home;
    testing::InjectionRig rig;
    // The path names no file, so starting the tool fails, and the system's text for that ends the
    // expected error.
    rig.tool_settings().xdotool = (rig.tools.dir() / "none").string();
    rig.apply();
    const std::string why = "Failed invoking osascript: No such file or directory";
    // The tag zh-Hant-TW selects the same Traditional Chinese as zh-TW elsewhere, so the language
    // is not matched against one exact spelling.
    expect_terminal_replies(home, why,
                            {{{"en-US", "Saved to voice inbox, but terminal injection failed: " + why},
                              {"zh-CN", "已写入语音收件箱，但未能注入终端窗口：" + why},
                              {"zh-Hant-TW", "已寫入語音收件匣，但未能貼上終端視窗：" + why}}},
                            "cursor");
}

TEST(LocalBrains, TextLeftOnTheClipboardIsSaidSoNotCalledAFailedInjection) {
    testing::TempHome home;
    testing::InjectionRig rig;
    rig.wayland(false);
    rig.apply();
    const std::string why =
        "Dictated text copied, not typed: no terminal of the agent can be reached (no claude, codex or "
        "antigravity process runs); paste it with Ctrl+Shift+V";
    // Said once, after the inbox, as one sentence.
    const std::string said = "d" + why.substr(1);
    expect_terminal_replies(home, why,
                            {{{"en-US", "Saved to voice inbox; " + said},
                              {"zh-CN", "已写入语音收件箱；" + said},
                              {"zh-Hant-TW", "已寫入語音收件匣；" + said}}});
    // The reply claims that the text was copied; this confirms that the clipboard tool really
    // received it.
    EXPECT_EQ(rig.tools.read("wl-copy.stdin"), "hello");
}

TEST(LocalBrains, AnAgentNotInFrontOfItsTerminalIsSaidSo) {
    testing::TempHome home;
    testing::InjectionRig rig;
    rig.wayland(false);
    // claude stopped with Ctrl-Z in its tmux pane: the shell is in front.
    rig.proc.add(testing::FakeProcess{.pid = 210, .name = "claude", .tty_nr = testing::pts_tty_nr(5), .started = 30,
                                      .state = 'T', .foreground_group = 200});
    // The terminal and process number match the fake process above, which is what ties this pane
    // to the agent.
    rig.panes("/dev/pts/5 %7 210 0 claude\n");
    const std::string why =
        "the agent is not in front of its terminal (stopped or in the background): the text is on the clipboard";
    expect_terminal_replies(home, why,
                            {{{"en-US", "Saved to voice inbox; " + why},
                              {"zh-CN", "已写入语音收件箱；" + why},
                              {"zh-Hant-TW", "已寫入語音收件匣；" + why}}});
    // The agent was found, yet no keys may be sent to its pane, since the shell would read the
    // dictated text as a command.
    EXPECT_EQ(rig.log().find("send-keys"), std::string::npos);
}

TEST(LocalBrains, ALineTypedWithoutReturnIsNotCalledNotTyped) {
    testing::TempHome home;
    testing::InjectionRig rig;
    rig.wayland(false);
    // claude in front in its tmux pane, stopped as the text arrives.
    const auto stat = rig.proc.stat_path(210).string();
    rig.tool_settings().tmux = rig.tools.script(
        "tmux", "echo \"tmux $*\" >> \"$LOG/seq.log\"\n"
                "case \"$*\" in *list-panes*) echo '/dev/pts/5 %7 210 0 claude' ;; *if-shell*) echo typed ;; esac\n"
                "case \"$*\" in *load-buffer*) sed -i 's/) S /) T /' '" + stat + "' ;; esac\nexit 0");
    rig.apply();
    const std::string why =
        "typed, but the agent left the front before Return: the line may still be on the terminal; the text is also on "
        "the clipboard";
    for (const auto& [language, expected] : std::array<std::pair<std::string, std::string>, 3>{
             {{"en-US", "Saved to voice inbox; " + why},
              {"zh-CN", "已写入语音收件箱；" + why},
              {"zh-Hant-TW", "已寫入語音收件匣；" + why}}}) {
        // The script left the process marked as stopped, so it is added again for each language.
        // Without this the second turn would find the agent already out of front and give a
        // different error. The shared helper has no such step, hence the separate loop.
        rig.proc.add(testing::FakeProcess{.pid = 210, .name = "claude", .tty_nr = testing::pts_tty_nr(5), .started = 30});
        LocalBrainRequest request;
        request.prompt = "hello";
        request.settings.local_brain_target = "terminal";
        request.settings.terminal_target = "claude";
        request.settings.language = language;
        auto reply = local_brain_reply(request, short_limits());
        EXPECT_EQ(reply.brain_used, "terminal-error");
        EXPECT_EQ(reply.error, why);
        EXPECT_EQ(reply.reply, expected);
    }
    // Return must not have been sent in any of the three runs, because the shell now in front
    // would execute the line.
    EXPECT_EQ(rig.log().find("Enter"), std::string::npos);
}

TEST(LocalBrains, TheBridgesReplyQuotesTheTextWithoutControlCharacters) {
    testing::TempHome home;
    testing::InjectionRig rig;
    rig.window_open();
    LocalBrainRequest request;
    request.requested_target = "terminal";
    request.settings.terminal_target = "cursor";
    request.settings.language = "en";
    // Holds a line break, a terminal sequence that clears the screen, and a bell.
    request.prompt = "line one\nline two\x1b[2J\x07";
    auto reply = local_brain_reply(request, short_limits());
    EXPECT_TRUE(reply.ok);
    // The line break turns into a blank, and the terminal sequence goes as a whole: dropping only
    // the escape byte would leave "[2J" in the spoken text.
    EXPECT_EQ(reply.reply, "Sent to Cursor: line one line two");
    // The voice inbox keeps the text as dictated.
    auto inbox = read_voice_inbox_json(testing::read_file(home.data_dir() / "voice_inbox.json"));
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->latest->text, "line one\nline two\x1b[2J\x07");
}

// The agent ignores SIGTERM, so only SIGKILL ends it. Its limit and grace
// are times: it says what it saw, and a run a busy machine starved is
// repeated with twice the times.
TEST(LocalBrains, AHangingAgentIsCutOffAndTheChatServerStillAsked) {
    // Lives outside the loop so that the last run's record can be compared once the repeats are
    // over.
    std::string seen;
    // The times double from 250 ms through 500 ms, 1, 2 and 4 seconds up to 8, where the loop
    // stops whatever the agent managed to do.
    for (auto times = std::chrono::milliseconds(250);; times *= 2) {
        SCOPED_TRACE(std::to_string(times.count()) + " ms");
        OpenClawHome oc;
        sim::ChatSim ollama;
        // The chat server answers, but with an error. The request is still counted, and since the
        // fallback fails the agent's timeout remains visible in the result.
        ollama.set_status("POST", "/v1/chat/completions", 500, "{}");
        testing::GraceChild agent;
        oc.cli(agent.script(":"));
        LocalBrainRequest request;
        request.prompt = "hello";
        request.allow_cli = true;
        request.settings.openclaw_base_url = closed_base();
        request.settings.ollama_base_url = ollama.base_url();
        auto limits = short_limits();
        limits.cli_limit = times;
        limits.cli_grace = times;
        const auto started = std::chrono::steady_clock::now();
        auto reply = local_brain_reply(request, limits);
        agent.started();
        EXPECT_EQ(reply.brain_used, "openclaw-offline");
        ASSERT_TRUE(reply.error);
        // Only the end is compared: the gateway's failure comes first, and its wording depends on
        // the refused connection.
        EXPECT_TRUE(reply.error->ends_with("; openclaw CLI timed out")) << *reply.error;
        EXPECT_EQ(ollama.count("POST", "/v1/chat/completions"), 1u);  // the fallback was tried

        const auto record = agent.record();
        const auto lived = std::chrono::steady_clock::now() - started;
        seen = record.seen;
        // An agent that outlives its grace is a real failure and not a slow machine, so repeating
        // with longer times would not help.
        if (!record.ended) {
            ADD_FAILURE() << "the agent still runs long after its grace";
            break;
        }
        // A killed child must also be waited for, or it would stay behind as a zombie.
        EXPECT_TRUE(record.reaped);
        // Killed only after its limit and its grace (counted in whole milliseconds).
        EXPECT_GE(lived, 2 * times - std::chrono::milliseconds(2));
        // Repeats only when the agent was too starved to show what it saw; otherwise one run is
        // enough.
        if (record.had_its_turn() || times >= std::chrono::seconds(8)) break;
    }
    // The agent started and saw the polite signal first, so the kill did not come without warning.
    EXPECT_EQ(seen, "ready\nTERM\n");
}

TEST(LocalBrains, TheAgentsExitAndOutput) {
    struct Case {
        const char* what;
        std::string body;
        // Empty means that the run must fail, and then the error text is compared instead.
        std::optional<std::string> reply;
        std::string error;
    };
    // Payloads under "result" win over those at the root, and a chat-style "reply" counts only
    // when no payload has text. Plain output is used as it is, but JSON without a reply counts as
    // empty and is not read out. A non-zero exit discards even a valid reply on standard output
    // and quotes standard error. Death by a signal is reported as exit -1.
    const Case cases[] = {
        {"payloads at the root", R"(echo '{"payloads":[{"text":"a"},{"x":1},{"text":"  b "}]}')", "a\nb", ""},
        {"payloads under result first", R"(echo '{"result":{"payloads":[{"text":"r"}]},"payloads":[{"text":"p"}]}')", "r", ""},
        {"empty payloads: a chat reply", R"(echo '{"payloads":[{"text":" "}],"reply":"chat"}')", "chat", ""},
        {"plain text", "printf '  It is noon.  \\n'", "It is noon.", ""},
        {"nothing", "echo '   '", std::nullopt, "openclaw CLI returned empty output"},
        {"JSON without a reply", R"(echo '{"status":"ok"}')", std::nullopt, "openclaw CLI returned empty output"},
        {"exit 3", "echo ' bad flag ' >&2; echo '{\"reply\":\"x\"}'; exit 3", std::nullopt, "openclaw CLI exited 3: bad flag"},
        {"killed", "echo 'dying' >&2; kill -9 $$", std::nullopt, "openclaw CLI exited -1: dying"},
    };
    for (const auto& c : cases) {
        OpenClawHome oc;
        auto r = run_openclaw_agent_cli(oc.cli(c.body), "q", short_limits());
        if (c.reply) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().text();
            EXPECT_EQ(*r, *c.reply) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().text(), c.error) << c.what;
        }
    }
    // A program that cannot be started has a message of its own, apart from one that ran and
    // failed.
    auto missing = run_openclaw_agent_cli("/nonexistent/openclaw", "q", short_limits());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(starts_with(missing.error().text(), "Failed launching openclaw CLI: ")) << missing.error().text();
}

TEST(LocalBrains, TheAgentIsFoundOnlyWhereOnlyTheUserCanChangeIt) {
    OpenClawHome oc;
    EXPECT_EQ(find_openclaw_cli(), std::nullopt);
    const std::string cli = oc.cli("echo hi");
    EXPECT_EQ(find_openclaw_cli(), cli);
    // The config file does not exist here, so finding the agent does not depend on finding its
    // config. The flag alone decides whether the search happens.
    EXPECT_EQ(discover_openclaw(oc.home.path() / ".openclaw/openclaw.json", true).cli_path, cli);
    EXPECT_EQ(discover_openclaw(oc.home.path() / ".openclaw/openclaw.json", false).cli_path, std::nullopt);

    // A folder others may write to.
    ::chmod((oc.home.path() / "bin").c_str(), 0775);
    // The script itself is still 0700, but whoever may write to its folder could replace it, so
    // the folder's mode 0775 is enough to skip it.
    EXPECT_EQ(find_openclaw_cli(), std::nullopt);
    ::chmod((oc.home.path() / "bin").c_str(), 0755);

    // Empty and relative PATH entries name the current folder: never searched.
    testing::TempDir cwd;
    // A runnable agent in the current folder, so the loop below fails if any of those PATH entries
    // is searched.
    testing::write_file(cwd / "openclaw", "#!/bin/sh\necho here\n");
    ::chmod((cwd / "openclaw").c_str(), 0700);
    // The working folder is shared by the whole process. It is restored before the temporary one
    // is removed, or later tests would start in a folder that no longer exists.
    const auto old_cwd = fs::current_path();
    fs::current_path(cwd.path());
    for (const char* path : {"", ":/usr/bin", "/usr/bin::/bin", ".", "./:/bin"}) {
        testing::ScopedEnv p("PATH", std::string(path));
        EXPECT_EQ(find_openclaw_cli(), std::nullopt) << path;
    }
    fs::current_path(old_cwd);

    // The folders in HOME, after PATH.
    testing::ScopedEnv p("PATH", std::string("/usr/bin:/bin"));
    fs::create_directories(oc.home.path() / ".local/bin");
    // copy_file keeps the permissions, so the copy is still executable and writable only by its
    // owner.
    fs::copy_file(cli, oc.home.path() / ".local/bin/openclaw");
    // The inner PATH leaves out home/bin, so the copy is reached only through the fixed folder
    // under HOME.
    EXPECT_EQ(find_openclaw_cli(), (oc.home.path() / ".local/bin/openclaw").string());
}

TEST(OpenClawConfigFile, PortAndToken) {
    struct Case {
        std::string text;
        // Tells whether the text parsed as JSON, not whether it was useful: an array or a gateway
        // of the wrong type still counts as found, with no port and no token.
        bool found;
        std::optional<std::uint16_t> port;
        std::optional<std::string> token;
    };
    // A port may be a number or a string, with blanks around it or a plus sign. The whole range
    // from 0 to 65535 is accepted. Anything else gives no port rather than an altered one: 65536
    // does not wrap to 0, and 19001.5 is not cut to 19001. A token must be a string with something
    // left after trimming.
    const Case cases[] = {
        {R"({"gateway":{"port":19001,"auth":{"token":" secret "}}})", true, 19001, "secret"},
        {R"({"gateway":{"port":" 19001 "}})", true, 19001, std::nullopt},
        {R"({"gateway":{"port":"+19001"}})", true, 19001, std::nullopt},
        {R"({"gateway":{"port":0}})", true, 0, std::nullopt},
        {R"({"gateway":{"port":65535}})", true, 65535, std::nullopt},
        {R"({"gateway":{"port":65536}})", true, std::nullopt, std::nullopt},
        {R"({"gateway":{"port":"65536"}})", true, std::nullopt, std::nullopt},
        {R"({"gateway":{"port":-1}})", true, std::nullopt, std::nullopt},
        {R"({"gateway":{"port":19001.5}})", true, std::nullopt, std::nullopt},
        {R"({"gateway":{"port":"19 001"}})", true, std::nullopt, std::nullopt},
        {R"({"gateway":{"port":"-1"}})", true, std::nullopt, std::nullopt},
        {R"({"gateway":{"auth":{"token":"  "}}})", true, std::nullopt, std::nullopt},
        {R"({"gateway":{"auth":{"token":5}}})", true, std::nullopt, std::nullopt},
        {R"({"gateway":"x"})", true, std::nullopt, std::nullopt},
        {R"([1,2])", true, std::nullopt, std::nullopt},
        {R"({"gateway":)", false, std::nullopt, std::nullopt},
        {"", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto config = read_openclaw_config_text(c.text);
        EXPECT_EQ(config.config_found, c.found) << c.text;
        EXPECT_EQ(config.gateway_port, c.port) << c.text;
        EXPECT_EQ(config.gateway_token, c.token) << c.text;
    }
    OpenClawHome oc;
    const auto path = oc.home.path() / ".openclaw" / "openclaw.json";
    auto none = discover_openclaw(path, false);
    EXPECT_FALSE(none.config_found);
    // The path is reported even when no file is there, so a caller can name the place that was
    // looked at.
    EXPECT_EQ(none.config_path, path.string());
    oc.config(R"({"gateway":{"port":19001}})");
    EXPECT_EQ(discover_openclaw(path, false).gateway_port, 19001);
    oc.config(std::string(kOpenClawConfigMaxBytes + 1, ' '));  // past the bound: not read
    EXPECT_FALSE(discover_openclaw(path, false).config_found);
}

TEST(OpenClawGatewayAddress, BaseTokenAndAgent) {
    struct Case {
        std::string base, token, agent;
        OpenClawConfig config;
        OpenClawGateway expected;
    };
    // A config holding both a port and a token, so each row shows which of the two is applied and
    // which is held back.
    OpenClawConfig port_and_token;
    port_and_token.config_found = true;
    port_and_token.gateway_port = 19001;
    port_and_token.gateway_token = "file-token";
    // The file's port replaces only the standard local address, compared after blanks and slashes
    // are trimmed; port 18790 or another host stays as the user wrote it. The file's token goes
    // only to a loopback host, and that needs the whole host name: "127.0.0.1.evil" merely begins
    // like one, and in "localhost@evil" the host is the part after the sign. A token from the
    // settings wins everywhere.
    const Case cases[] = {
        {"http://127.0.0.1:18789", "", "", port_and_token, {"http://127.0.0.1:19001", "file-token", "main"}},
        {" http://127.0.0.1:18789// ", "", "", port_and_token, {"http://127.0.0.1:19001", "file-token", "main"}},
        {"", "", "", port_and_token, {"http://127.0.0.1:19001", "file-token", "main"}},
        {"", "", "", OpenClawConfig{}, {"http://127.0.0.1:18789", "", "main"}},
        {"http://localhost:3000/", " mine ", " ops ", port_and_token, {"http://localhost:3000", "mine", "ops"}},
        {"http://[::1]:3000", "", "", port_and_token, {"http://[::1]:3000", "file-token", "main"}},
        {"http://127.0.0.1:18790", "", "", port_and_token, {"http://127.0.0.1:18790", "file-token", "main"}},
        // The file's token stays on this machine; the user's own goes where they said.
        {"http://192.168.1.20:18789", "", "", port_and_token, {"http://192.168.1.20:18789", "", "main"}},
        {"https://gw.example:443/v1", "", "", port_and_token, {"https://gw.example:443/v1", "", "main"}},
        {"http://127.0.0.1.evil:1", "", "", port_and_token, {"http://127.0.0.1.evil:1", "", "main"}},
        {"http://localhost@evil:1", "", "", port_and_token, {"http://localhost@evil:1", "", "main"}},
        {"http://192.168.1.20:18789", "mine", "", port_and_token, {"http://192.168.1.20:18789", "mine", "main"}},
    };
    for (const auto& c : cases) {
        settings::DesktopSettings s;
        s.openclaw_base_url = c.base;
        s.openclaw_api_token = c.token;
        s.openclaw_agent_id = c.agent;
        EXPECT_EQ(openclaw_gateway_url(s, c.config), c.expected) << c.base;
    }
}

TEST(OpenClawChat, AddressAndReplyText) {
    // A base that ends in /v1 or in the full path is not extended twice, while any other path,
    // such as /api, is kept and gets the whole /v1 path appended.
    const std::pair<std::string, std::string> urls[] = {
        {"http://h:1/v1/", "http://h:1/v1/chat/completions"},
        {" http://h:1 ", "http://h:1/v1/chat/completions"},
        {"http://h:1/v1/chat/completions", "http://h:1/v1/chat/completions"},
        {"http://h:1/api", "http://h:1/api/v1/chat/completions"},
    };
    for (const auto& [base, url] : urls) EXPECT_EQ(openclaw_chat_url(base), url) << base;

    // The order of preference is the first choice's message content, that choice's text, then
    // output_text, reply, text, response, content and message.content. A blank message content
    // skips the choice's text as well and moves on to the top level, giving "r" and not "t"; a
    // missing content does use the text. Values that are not strings are passed over.
    const std::pair<const char*, std::optional<std::string>> replies[] = {
        {R"({"choices":[{"message":{"content":" a "},"text":"t"}],"reply":"r"})", "a"},
        {R"({"choices":[{"text":"t"}],"reply":"r"})", "t"},
        {R"({"choices":[{"message":{"content":"  "},"text":"t"}],"reply":"r"})", "r"},
        {R"({"choices":[{"message":{"role":"x"},"text":"t"}]})", "t"},
        {R"({"choices":[],"output_text":"o","reply":"r"})", "o"},
        {R"({"choices":["x"],"reply":"r","text":"t"})", "r"},
        {R"({"text":"t","response":"s"})", "t"},
        {R"({"response":"s","content":"c"})", "s"},
        {R"({"content":"c","message":{"content":"m"}})", "c"},
        {R"({"message":{"content":" m "}})", "m"},
        {R"({"reply":5,"message":{"content":""}})", std::nullopt},
        {R"(["reply"])", std::nullopt},
        {R"("reply")", std::nullopt},
    };
    for (const auto& [text, expected] : replies)
        EXPECT_EQ(openclaw_reply_text(util::Json::parse(text)), expected) << text;

    // The cursor lets a caller take one payload at a time. The first call returns "a". The second
    // passes over the number and the blank text, returns "b" and leaves the cursor at 4, the end
    // of the array, so the third finds nothing.
    auto payloads = util::Json::parse(R"([{"text":"a"},3,{"text":" "},{"text":" b "}])");
    std::size_t cursor = 0;
    EXPECT_EQ(openclaw_cli_reply_text(payloads, cursor), "a");
    EXPECT_EQ(openclaw_cli_reply_text(payloads, cursor), "b");
    EXPECT_EQ(cursor, 4u);
    EXPECT_EQ(openclaw_cli_reply_text(payloads, cursor), std::nullopt);
}

TEST(OpenClawChat, GatewayFailureTexts) {
    sim::ChatSim gw;
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::string error;
    };
    // The last row puts the largest allowed number of bytes inside a JSON wrapper, so the body as
    // a whole exceeds the bound. That is reported as an invalid response, although the JSON itself
    // is well formed.
    const Case cases[] = {
        {"status", [&] { gw.set_status("POST", "/v1/chat/completions", 401, "  nope\n"); }, "OpenClaw HTTP 401: nope"},
        {"empty reply", [&] { gw.set_reply_json(nlohmann::json{{"choices", nlohmann::json::array()}}); },
         "OpenClaw HTTP returned empty reply"},
        {"too large a reply",
         [&] { gw.set_reply_json(nlohmann::json{{"reply", std::string(kLocalBrainReplyMaxBytes, 'x')}}); },
         "Invalid OpenClaw JSON response: "},
    };
    for (const auto& c : cases) {
        // The rows share one server, so faults left by the previous row are cleared before the
        // next one sets its own.
        gw.peer().clear_faults();
        c.setup();
        auto r = openclaw_gateway_chat(gw.base_url(), "", "main", "sys", "hi", short_limits());
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(starts_with(r.error().text(), c.error)) << c.what << ": " << r.error().text();
    }
    gw.set_reply_json(nlohmann::json{{"output_text", " done "}});
    auto ok = openclaw_gateway_chat(gw.base_url() + "/v1", "", "main", "sys", "hi", short_limits());
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(*ok, "done");
    // The token travels in a header too, so it meets the same refusal as an agent id with a line
    // break.
    auto bad_token = openclaw_gateway_chat(gw.base_url(), "a\nb", "main", "sys", "hi", short_limits());
    ASSERT_FALSE(bad_token);
    EXPECT_EQ(bad_token.error().text(), "OpenClaw HTTP request failed: a header value holds a line break");
}

// A reply that stops halfway is a request that failed (here: timed out),
// told apart from a whole reply that is not JSON.
TEST(OllamaChat, AStalledReplyTimesOutAndAMalformedOneIsInvalid) {
    struct Case {
        const char* what;
        sim::PeerFault fault;
        std::string starts;
        std::string holds;
    };
    // Both a stalled and a cut body never arrive whole, so they count as failed requests. The
    // third body is delivered completely and only then fails to parse, which is why its message
    // begins differently.
    const Case cases[] = {
        {"stalled body", sim::PeerFault{.stall_mid_body = true}, "Ollama HTTP request failed: ", "timed out"},
        {"cut body", sim::PeerFault{.cut_mid_body = true}, "Ollama HTTP request failed: ", ""},
        {"whole but malformed", sim::PeerFault{.body = std::string("{\"choices\": [")}, "Invalid Ollama JSON response: ",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::ChatSim ollama;
        ollama.peer().set_fault("POST", "/v1/chat/completions", c.fault);
        LocalBrainLimits limits = short_limits();
        // Shortened from 20 seconds so that the stalled row finishes quickly; the other rows do
        // not wait for it.
        limits.chat_ms = 500;  // the stall ends at the limit
        auto r = ollama_chat(ollama.base_url(), "qwen2.5:7b", "sys", "hi", limits);
        ASSERT_FALSE(r);
        EXPECT_TRUE(starts_with(r.error().text(), c.starts)) << r.error().text();
        EXPECT_NE(r.error().text().find(c.holds), std::string::npos) << r.error().text();
    }
}

}  // namespace
}  // namespace vantrel::lan_realtime
