/*
 * Answers one prompt through a local route: typing it into a terminal app, asking an Ollama-style
 * chat endpoint, or asking OpenClaw. local_brain_reply picks the route from the request or the
 * settings and blocks until it has a reply or a failure text. The OpenClaw route reads the
 * gateway's config file, tries the gateway over HTTP, then the command line tool if allowed, then
 * Ollama. Both HTTP routes share one client setup, one body format and one reply parser. The
 * sequence counter is the only state kept between calls, so changes to settings or config count
 * from the next prompt.
 */
#include "lan_realtime/local_brains.hpp"

#include <sys/stat.h>

#include <charconv>
#include <exception>
#include <vector>

#include "cloud_client/cloud_http.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "util/fs.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace fs = std::filesystem;

// Atomic, so two turns running at once never draw the same number. It restarts at 1 with the
// process, so a number identifies an injection only within one run.
std::atomic<std::uint64_t> g_bridge_seq{1};

constexpr std::size_t kQuotedPromptChars = 48;

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

std::string without_trailing_slashes(std::string_view text) {
    std::string s = trimmed(text);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The size test must come first: with a tail longer than the text the subtraction would wrap
// around and substr would throw.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The languages the texts here exist in. Any tag that does not normalize to zh-CN or zh-TW falls
// back to English.
enum class Lang { en, zh_cn, zh_tw };
Lang ui_lang(std::string_view language) {
    auto tag = settings::normalize_ui_language(language);
    if (tag == "zh-CN") return Lang::zh_cn;
    if (tag == "zh-TW") return Lang::zh_tw;
    return Lang::en;
}

// Replaces each "{}" by the next argument, left to right: "Sent to {}: {}" with "Notes" and "hi"
// gives "Sent to Notes: hi". Inserted text is not scanned again, so a "{}" inside a user's prompt
// stays as typed. Placeholders beyond the last argument stay as they are, and spare arguments are
// dropped.
std::string fill(std::string_view templ, std::initializer_list<std::string_view> args) {
    std::string out;
    auto it = args.begin();
    for (std::size_t i = 0; i < templ.size(); ++i) {
        if (templ.substr(i, 2) == "{}" && it != args.end()) {
            out += *it++;
            ++i;
        } else {
            out.push_back(templ[i]);
        }
    }
    return out;
}

std::string ollama_offline_text(Lang lang) {
    switch (lang) {
        case Lang::zh_cn: return "本地 Ollama 或 LM Studio 无法连接，请确认服务已启动并加载模型。";
        case Lang::zh_tw: return "本機 Ollama 或 LM Studio 無法連線，請確認服務已啟動並載入模型。";
        case Lang::en: break;
    }
    return "Local Ollama or LM Studio is unreachable. Please ensure the server is running and a model is loaded.";
}

std::string openclaw_offline_text(Lang lang) {
    switch (lang) {
        case Lang::zh_cn:
            return "本地龙虾 OpenClaw 暂未启动，且 Ollama 未就绪。请先启动 OpenClaw 网关，或在上方切换至 Ollama 或编码终端模式。";
        case Lang::zh_tw:
            return "本機龍蝦 OpenClaw 尚未啟動，且 Ollama 無法連線。請先啟動 OpenClaw 閘道，或在上方切換至 Ollama 或編碼終端模式。";
        case Lang::en: break;
    }
    return "Local OpenClaw is not running and Ollama is unreachable. Start OpenClaw Gateway, or switch the local brain "
           "target above to Ollama or Coding Terminal.";
}

// Both arguments are placed by position, so a new translation must name the app before the quoted
// text.
std::string sent_to_text(Lang lang, std::string_view app, std::string_view quoted) {
    switch (lang) {
        case Lang::zh_cn: return fill("已发送到 {}：{}", {app, quoted});
        case Lang::zh_tw: return fill("已傳送到 {}：{}", {app, quoted});
        case Lang::en: break;
    }
    return fill("Sent to {}: {}", {app, quoted});
}

// The same name goes into the request and into the reply's "ollama:" label, so the label shows the
// model really asked for, default included.
std::string brain_model(const settings::DesktopSettings& s) {
    std::string model = trimmed(s.ollama_model);
    return model.empty() ? std::string(kDefaultBrainModel) : model;
}

// The host of an address, lower-cased, brackets of an IPv6 literal removed.
std::string url_host(std::string_view url) {
    auto scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        // An opening bracket without a closing one yields an empty host, which matches no loopback
        // name.
        auto close = rest.find(']');
        return close == std::string_view::npos ? std::string() : util::ascii_lower(rest.substr(1, close - 1));
    }
    return util::ascii_lower(rest.substr(0, rest.find(':')));
}

bool is_loopback_base(std::string_view url) {
    const std::string host = url_host(url);
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// Builds a fresh client for one request; `total_ms` bounds the request, and connecting may not
// take longer than that.
Result<std::shared_ptr<util::HttpClient>> brain_client(std::int64_t total_ms, const LocalBrainLimits& limits) {
    util::HttpClientOptions options;
    options.connect_timeout_ms = std::min(limits.connect_ms, total_ms);
    options.request_timeout_ms = total_ms;
    // A redirect is not followed, so prompt and token go only to the configured address; post_chat
    // then reports the 3xx status as a failure.
    options.follow_redirects = false;
    options.use_proxy = false;
    options.reuse_connections = false;
    options.max_body_bytes = kLocalBrainReplyMaxBytes;
    auto client = util::HttpClient::create(options);
    if (!client) return make_error("HTTP client error: " + client.error().text());
    return std::move(*client);
}

std::string chat_body(std::string_view model, std::string_view system_prompt, std::string_view prompt) {
    util::Json body = util::Json::object();
    body["messages"] = util::Json::array({util::Json{{"content", std::string(system_prompt)}, {"role", "system"}},
                                          util::Json{{"content", std::string(prompt)}, {"role", "user"}}});
    body["model"] = std::string(model);
    // post_chat parses the body as a single JSON document, which a streamed answer would not be.
    body["stream"] = false;
    return util::dump_json(body);
}

// The words of the two chat clients' failures.
struct ChatWords {
    // The first three are prefixes that get a detail appended, hence their trailing spaces;
    // `empty` is a whole message. They are views, so they must point at text that outlives every
    // call, as the literals below do.
    std::string_view request_failed;
    std::string_view http;
    std::string_view invalid_json;
    std::string_view empty;
};
constexpr ChatWords kOpenClawWords{"OpenClaw HTTP request failed: ", "OpenClaw HTTP ", "Invalid OpenClaw JSON response: ",
                                   "OpenClaw HTTP returned empty reply"};
constexpr ChatWords kOllamaWords{"Ollama HTTP request failed: ", "Ollama HTTP ", "Invalid Ollama JSON response: ",
                                 "Ollama returned empty reply"};

// Turns one exchange into either reply text or an error worded for the service asked.
Result<std::string> post_chat(const util::HttpClient& client, util::HttpRequest request, const ChatWords& words) {
    auto response = client.send(request);
    if (!response) return make_error(std::string(words.request_failed) + response.error().text());
    // A reply cut off or timed out halfway is a failed request, not a
    // malformed answer: its text says which.
    if (response->body_error == util::HttpBodyError::incomplete)
        return make_error(std::string(words.request_failed) + response->body_error_text);
    // A body over the cap counts as none.
    std::string body = response->body_error == util::HttpBodyError::none ? std::move(response->body) : std::string();
    // The status is tested before parsing, so an error page that is not JSON is still reported
    // with its status and text. An oversized body was emptied above: with a 2xx status it fails as
    // invalid JSON.
    if (!response->is_2xx())
        return make_error(std::string(words.http) + std::to_string(response->status) + ": " + trimmed(body));
    auto root = util::parse_json_strict(body);
    if (!root) return make_error(std::string(words.invalid_json) + root.error().text());
    auto text = openclaw_reply_text(*root);
    if (!text) return make_error(std::string(words.empty));
    return *text;
}

// Returns the trimmed text, and treats a wrong type and a blank string alike as absent, so callers
// can simply go on to the next place to look.
std::optional<std::string> nonblank_string(const util::Json& v) {
    if (!v.is_string()) return std::nullopt;
    std::string t = trimmed(v.get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<std::string> member_text(const util::Json& obj, const char* name) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(name);
    if (it == obj.end()) return std::nullopt;
    return nonblank_string(*it);
}

// Accepts a number or a decimal string from 0 to 65535; fractions, negatives and other types give
// nothing, and the caller then uses the default address.
std::optional<std::uint16_t> gateway_port_of(const util::Json& port) {
    // Tested before the signed case so that a huge unsigned value is compared as unsigned and
    // cannot turn negative in a conversion.
    if (port.is_number_unsigned()) {
        auto v = port.get<std::uint64_t>();
        if (v < 65536) return static_cast<std::uint16_t>(v);
        return std::nullopt;
    }
    if (port.is_number_integer()) {
        auto v = port.get<std::int64_t>();
        if (v >= 0 && v < 65536) return static_cast<std::uint16_t>(v);
        return std::nullopt;
    }
    if (!port.is_string()) return std::nullopt;
    std::string_view text = util::trim_unicode(port.get_ref<const std::string&>());
    // from_chars does not take a leading plus. One is removed, so "+8080" gives 8080, while
    // "++8080" fails the digit test below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // The 16-bit type does the range check: "65535" fits, "65536" makes from_chars report out of
    // range.
    std::uint16_t value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return value;
}

// stat follows links, so a link to the real script counts, as package managers often install one.
// A folder or a dangling link does not.
bool is_regular_file_followed(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Failure replies keep the order brain label, text to show, technical error; the last field is
// false here and true in every successful reply.
LocalBrainReply failed(std::string brain, std::string reply, std::string error) {
    return LocalBrainReply{std::move(brain), std::move(reply), std::move(error), false};
}

}  // namespace

// fetch_add returns the value before the increment, so the first caller gets 1.
std::uint64_t next_bridge_seq() { return g_bridge_seq.fetch_add(1); }

std::string_view spoken_reply_instruction(std::string_view language) {
    switch (ui_lang(language)) {
        case Lang::zh_tw:
            return "你是使用者的桌面 AI 語音夥伴，請用簡潔自然、適合語音播報的繁體中文回覆（一般 1 到 3 句話，避免冗長 Markdown）。";
        case Lang::zh_cn:
            return "你是用户的桌面 AI 语音伙伴，请用简洁自然、适合语音播报的简体中文回复（一般 1 到 3 句话，避免冗长 Markdown）。";
        case Lang::en: break;
    }
    return "You are the user's AI desk companion. Reply concisely and naturally in conversational English suitable for "
           "spoken voice playback (typically 1-3 short sentences, avoiding heavy Markdown).";
}

// The text is safe on the clipboard, or typed without Return: the reply
// says where it is instead of a failure. `why` is the whole of that, said
// once after the inbox.
std::string terminal_kept_message(std::string_view language, std::string_view why) {
    // The reason follows a semicolon, so its first letter is lowered: "Text copied" gives "Saved
    // to voice inbox; text copied". Only ASCII A to Z is touched; empty text and other scripts
    // pass unchanged.
    std::string said(why);
    if (!said.empty() && said.front() >= 'A' && said.front() <= 'Z')
        said.front() = static_cast<char>(said.front() - 'A' + 'a');
    switch (ui_lang(language)) {
        case Lang::zh_cn: return fill("已写入语音收件箱；{}", {said});
        case Lang::zh_tw: return fill("已寫入語音收件匣；{}", {said});
        case Lang::en: break;
    }
    return fill("Saved to voice inbox; {}", {said});
}

std::string terminal_bridge_message(std::string_view language, std::string_view failure) {
    switch (ui_lang(language)) {
        case Lang::zh_cn: return fill("已写入语音收件箱，但未能注入终端窗口：{}", {failure});
        case Lang::zh_tw: return fill("已寫入語音收件匣，但未能貼上終端視窗：{}", {failure});
        case Lang::en: break;
    }
    return fill("Saved to voice inbox, but terminal injection failed: {}", {failure});
}

std::string openclaw_chat_url(std::string_view base) {
    std::string b = without_trailing_slashes(base);
    if (ends_with(b, "/chat/completions")) return b;
    if (ends_with(b, "/v1")) return b + "/chat/completions";
    return b + "/v1/chat/completions";
}

// Looks for the reply in several JSON shapes, the most specific first, and returns the first text
// that is not blank.
std::optional<std::string> openclaw_reply_text(const util::Json& root) {
    if (!root.is_object()) return std::nullopt;
    // Only the first choice is read. Its own "text" counts only if its message has no "content"
    // member; if nothing usable is found, the search goes on at the top level.
    if (auto choices = root.find("choices"); choices != root.end() && choices->is_array() && !choices->empty()) {
        const auto& first = (*choices)[0];
        if (first.is_object()) {
            auto message = first.find("message");
            if (message != first.end() && message->is_object() && message->contains("content")) {
                if (auto t = nonblank_string((*message)["content"])) return t;
            } else if (auto t = member_text(first, "text")) {
                return t;
            }
        }
    }
    // The order is the priority: with both "reply" and "content" present, "reply" wins.
    for (const char* name : {"output_text", "reply", "text", "response", "content"})
        if (auto t = member_text(root, name)) return t;
    if (auto message = root.find("message"); message != root.end() && message->is_object())
        if (auto t = member_text(*message, "content")) return t;
    return std::nullopt;
}

// Keeps whatever can be read: port and token are taken independently, so a bad port does not cost
// the token.
OpenClawConfig read_openclaw_config_text(std::string_view text) {
    OpenClawConfig config;
    auto root = util::parse_json_strict(text);
    if (!root) return config;
    // Set as soon as the text parses as JSON, even when it has no gateway section.
    config.config_found = true;
    if (!root->is_object()) return config;
    auto gateway = root->find("gateway");
    if (gateway == root->end() || !gateway->is_object()) return config;
    if (auto port = gateway->find("port"); port != gateway->end()) config.gateway_port = gateway_port_of(*port);
    if (auto auth = gateway->find("auth"); auth != gateway->end() && auth->is_object())
        config.gateway_token = member_text(*auth, "token");
    return config;
}

// PATH entries come first, in their order, then the usual install folders; the first candidate to
// pass both checks below wins, and one that fails is skipped.
std::optional<std::string> find_openclaw_cli() {
    std::vector<fs::path> candidates;
    if (auto path = platform::env_var("PATH")) {
        std::string_view rest = *path;
        for (;;) {
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            // "" and relative entries name the current folder: ./openclaw
            // would run whatever lies there.
            if (!entry.empty() && entry.front() == '/') candidates.push_back(fs::path(entry) / "openclaw");
            // The last entry has no colon. Without this break npos + 1 would wrap to 0, nothing
            // would be removed and the loop would never end.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // These find an install even when the process runs with a PATH that lacks its folder.
    candidates.emplace_back("/opt/homebrew/bin/openclaw");
    candidates.emplace_back("/usr/local/bin/openclaw");
    const fs::path home = settings::home_dir();
    for (const char* rel : {".npm-global/bin/openclaw", ".local/bin/openclaw", ".volta/bin/openclaw"})
        candidates.push_back(home / rel);
    for (const auto& c : candidates)
        if (is_regular_file_followed(c) && util::is_trusted_script_path(c)) return c.string();
    return std::nullopt;
}

OpenClawConfig discover_openclaw(const fs::path& config_path, bool allow_cli) {
    OpenClawConfig config;
    if (auto text = util::read_file_bounded(config_path, kOpenClawConfigMaxBytes))
        config = read_openclaw_config_text(*text);
    // Set after the parse, because the assignment above replaces the whole struct. It is filled in
    // even if the file could not be read.
    config.config_path = config_path.string();
    if (allow_cli) config.cli_path = find_openclaw_cli();
    return config;
}

OpenClawGateway openclaw_gateway_url(const settings::DesktopSettings& s, const OpenClawConfig& config) {
    OpenClawGateway gw;
    std::string base = without_trailing_slashes(s.openclaw_base_url);
    if (!base.empty() && base != kDefaultOpenClawBase)
        gw.base_url = base;
    else if (config.gateway_port)
        gw.base_url = "http://127.0.0.1:" + std::to_string(*config.gateway_port);
    else
        gw.base_url = std::string(kDefaultOpenClawBase);
    // A token from the settings goes to whichever gateway was chosen, and takes precedence over
    // the file's.
    gw.token = trimmed(s.openclaw_api_token);
    // The file's token is OpenClaw's own: never to a gateway elsewhere.
    if (gw.token.empty() && config.gateway_token && is_loopback_base(gw.base_url)) gw.token = *config.gateway_token;
    gw.agent_id = trimmed(s.openclaw_agent_id);
    if (gw.agent_id.empty()) gw.agent_id = "main";
    return gw;
}

Result<std::string> openclaw_gateway_chat(std::string_view base, std::string_view token, std::string_view agent_id,
                                          std::string_view system_prompt, std::string_view prompt,
                                          const LocalBrainLimits& limits) {
    VANTREL_TRY(auto client, brain_client(limits.gateway_ms, limits));
    const std::string bearer = trimmed(token);
    // Both values become request headers, where a line break would start another header; they are
    // refused before anything is sent.
    if (!util::http_header_text_ok(agent_id) || !util::http_header_text_ok(bearer))
        return make_error("OpenClaw HTTP request failed: a header value holds a line break");
    util::HttpRequest request;
    request.method = "POST";
    request.url = openclaw_chat_url(base);
    request.headers.push_back({"Content-Type", "application/json"});
    request.headers.push_back({"x-openclaw-agent-id", std::string(agent_id)});
    if (!bearer.empty()) cloud_client::cloud_bearer_auth(request, bearer);
    // The agent is named twice, in the header and in the model: agent "main" asks for model
    // "openclaw:main".
    request.body = chat_body("openclaw:" + std::string(agent_id), system_prompt, prompt);
    return post_chat(*client, std::move(request), kOpenClawWords);
}

// Blank base and model fall back to the defaults. No token is sent, and the time limit is
// `chat_ms`, not the gateway's.
Result<std::string> ollama_chat(std::string_view base, std::string_view model, std::string_view system_prompt,
                                std::string_view prompt, const LocalBrainLimits& limits) {
    std::string b = without_trailing_slashes(base);
    if (b.empty()) b = std::string(kDefaultOllamaBase);
    std::string m = trimmed(model);
    if (m.empty()) m = std::string(kDefaultBrainModel);
    VANTREL_TRY(auto client, brain_client(limits.chat_ms, limits));
    util::HttpRequest request;
    request.method = "POST";
    request.url = openclaw_chat_url(b);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = chat_body(m, system_prompt, prompt);
    return post_chat(*client, std::move(request), kOllamaWords);
}

// Returns the next payload text and leaves `cursor` behind it, so repeated calls walk the array
// once. Start at 0 and keep the cursor between calls; entries without usable text are skipped, and
// no value means the end.
std::optional<std::string> openclaw_cli_reply_text(const util::Json& payloads, std::size_t& cursor) {
    if (!payloads.is_array()) return std::nullopt;
    while (cursor < payloads.size()) {
        const auto& element = payloads[cursor++];
        if (auto t = member_text(element, "text")) return t;
    }
    return std::nullopt;
}

Result<std::string> read_openclaw_cli_output(std::string_view output) {
    const std::string text = trimmed(output);
    if (text.empty()) return make_error("openclaw CLI returned empty output");
    auto root = util::parse_json_strict(text);
    // Output that is not JSON is taken as the reply itself.
    if (!root) return text;
    // Joins the payload texts by line breaks: texts "a", " " and "b" give "a\nb", as the blank one
    // is skipped. No value lets the caller try the next shape.
    auto payload_texts = [](const util::Json& v) -> std::optional<std::string> {
        if (!v.is_object()) return std::nullopt;
        auto payloads = v.find("payloads");
        if (payloads == v.end() || !payloads->is_array()) return std::nullopt;
        std::string joined;
        std::size_t cursor = 0;
        bool any = false;
        while (auto t = openclaw_cli_reply_text(*payloads, cursor)) {
            if (any) joined += '\n';
            joined += *t;
            any = true;
        }
        if (!any) return std::nullopt;
        return joined;
    };
    // Payloads under "result" go before those at the top level, and the chat shapes come last.
    if (root->is_object())
        if (auto result = root->find("result"); result != root->end())
            if (auto t = payload_texts(*result)) return *t;
    if (auto t = payload_texts(*root)) return *t;
    if (auto t = openclaw_reply_text(*root)) return *t;
    return make_error("openclaw CLI returned empty output");
}

// Only the prompt is passed on; the spoken-style instruction goes to the HTTP endpoints alone.
Result<std::string> run_openclaw_agent_cli(const std::string& cli_path, std::string_view prompt,
                                           const LocalBrainLimits& limits) {
    platform::ProcessSpec spec;
    spec.argv = {cli_path, "agent", "--message", std::string(prompt), "--json"};
    spec.stdin_data = std::string();
    spec.timeout = limits.cli_limit;
    spec.kill_grace = limits.cli_grace;
    spec.max_output = kLocalBrainReplyMaxBytes;
    auto run = platform::run_process(spec);
    if (!run) return make_error("Failed launching openclaw CLI: " + run.error().text());
    // Tested before success(), so a run ended by the time limit is reported as a timeout and not
    // as an exit code.
    if (run->timed_out) return make_error("openclaw CLI timed out");
    if (!run->success()) {
        // A process ended by a signal has no exit code of its own; -1 stands for that.
        const int code = run->signaled ? -1 : run->exit_code;
        return make_error("openclaw CLI exited " + std::to_string(code) + ": " + trimmed(run->err));
    }
    return read_openclaw_cli_output(run->out);
}

// A requested target goes before the one in the settings, unless it is blank. Every target other
// than "terminal" and "ollama", including an empty one, takes the OpenClaw route. Failures come
// back as replies with a text in the user's language.
LocalBrainReply local_brain_reply(const LocalBrainRequest& request, const LocalBrainLimits& limits) {
    const std::string prompt = trimmed(request.prompt);
    if (prompt.empty()) return failed("none", "", "Prompt is empty");
    const auto& s = request.settings;
    std::string target;
    if (request.requested_target) target = trimmed(*request.requested_target);
    if (target.empty()) target = trimmed(s.local_brain_target);
    target = util::ascii_lower(target);
    const Lang lang = ui_lang(s.language);
    const std::string_view instruction = spoken_reply_instruction(s.language);

    if (target == "terminal") {
        const std::uint64_t seq = next_bridge_seq();
        Result<std::string> injected = make_error("");
        // Copied because `limits` is const, while the abandoned check belongs to this one request.
        InjectionOptions injection = limits.injection;
        injection.abandoned = request.abandoned;
        // An exception becomes an ordinary error, so it gets the same failure reply as any other.
        try {
            injected = voice_inbox_inject_blocking(seq, prompt, s.terminal_target, injection);
        } catch (const std::exception& e) {
            injected = make_error(std::string("Terminal bridge task join error: ") + e.what());
        }
        if (!injected) {
            const std::string why = injected.error().text();
            // Both branches report "terminal-error"; only the wording differs, since with these
            // two codes the text has already reached the user.
            if (injected.error().code() == kDictationCopied || injected.error().code() == kDictationNoReturn)
                return failed("terminal-error", terminal_kept_message(s.language, why), why);
            return failed("terminal-error", terminal_bridge_message(s.language, why), why);
        }
        // The reply goes to the clock's screen and the page: no control characters.
        const std::string shown = one_line_for_typing(prompt);
        // Cut from the one-line form, not from the prompt. The helper gives a length in bytes,
        // which is what substr needs.
        const std::string quoted = shown.substr(0, util::utf8_prefix_bytes(shown, kQuotedPromptChars));
        return LocalBrainReply{"terminal:" + *injected, sent_to_text(lang, *injected, quoted), std::nullopt, true};
    }

    const std::string model = brain_model(s);
    if (target == "ollama") {
        auto reply = ollama_chat(s.ollama_base_url, model, instruction, prompt, limits);
        if (!reply) return failed("ollama-offline", ollama_offline_text(lang), reply.error().text());
        return LocalBrainReply{"ollama:" + model, std::move(*reply), std::nullopt, true};
    }

    const auto config = discover_openclaw(settings::home_dir() / ".openclaw" / "openclaw.json", request.allow_cli);
    const auto gateway = openclaw_gateway_url(s, config);
    // From here each step runs only if the one before failed. Each has its own time limit, so the
    // worst case is the gateway, CLI and chat limits added together.
    auto reply = openclaw_gateway_chat(gateway.base_url, gateway.token, gateway.agent_id, instruction, prompt, limits);
    if (reply) return LocalBrainReply{"openclaw:http:" + gateway.agent_id, std::move(*reply), std::nullopt, true};
    std::string error = reply.error().text();
    if (request.allow_cli && config.cli_path) {
        auto cli = run_openclaw_agent_cli(*config.cli_path, prompt, limits);
        if (cli) return LocalBrainReply{"openclaw:cli", std::move(*cli), std::nullopt, true};
        // The CLI's error is appended, so the final failure tells of both attempts.
        error += "; " + cli.error().text();
    }
    // The label marks the fallback, so a reply from Ollama is not taken for OpenClaw's. If this
    // fails too, its error is not added; the offline text tells the user that Ollama is
    // unreachable.
    if (auto fallback = ollama_chat(s.ollama_base_url, model, instruction, prompt, limits))
        return LocalBrainReply{"ollama:" + model + " (openclaw-fallback)", std::move(*fallback), std::nullopt, true};
    return failed("openclaw-offline", openclaw_offline_text(lang), std::move(error));
}

}  // namespace vantrel::lan_realtime
