/*
 * Runs a browser sign-in from start to end over a loopback HTTP listener. wait_for_browser_login
 * binds a port, makes a random state, opens the console page with both in its address, then takes
 * connections in turn until a request for the callback path settles the attempt. The query becomes
 * a map through parse_callback_query, and the outcome picks a Page that page_response turns into
 * localized HTML for the browser, while the caller gets a BrowserCallback or an error. The socket
 * helpers work against steady-clock time points, so repeated polls count against one limit.
 */
#include "cloud_client/browser_login.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "settings/language.hpp"
#include "util/fs.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace vantrel::cloud_client {
namespace {

using Clock = std::chrono::steady_clock;

using Fd = util::UniqueFd;

// The wording of one page in one language. Outside cloud_error, text_after is empty and
// page_response shows text_before alone.
struct PageText {
    std::string_view title;
    std::string_view text_before;  // the error value goes between the two parts
    std::string_view text_after;
};

// The endings of a callback that the browser is told about; success goes out as 200 OK, the others
// as 400 Bad Request.
enum class Page { success, cloud_error, state_mismatch, missing_token };

PageText page_text(Page page, std::string_view lang) {
    // Picks the row in the tables below: 0 English, 1 "zh-CN", 2 "zh-TW". The rows must keep this
    // order; a language other than those two reads the English row.
    const int l = lang == "zh-CN" ? 1 : lang == "zh-TW" ? 2 : 0;
    switch (page) {
        case Page::success: {
            static constexpr PageText t[] = {
                {"Vantrel Cloud Account Connected",
                 "Your session token has been securely delivered to Vantrel Tabberly. You may close this tab and return to the app.",
                 ""},
                {"Vantrel 云端账号已连接", "登录凭证已安全回传给 Vantrel Tabberly 桌面伴侣，您可以关闭此标签页返回客户端。", ""},
                {"Vantrel 雲端帳號已連接", "登入憑證已安全回傳給 Vantrel Tabberly 桌面夥伴，您可以關閉此分頁返回桌面端。", ""},
            };
            return t[l];
        }
        case Page::cloud_error: {
            static constexpr PageText t[] = {
                {"Sign-in Not Completed", "Cloud returned error: ", ". Please close this tab and try again."},
                {"登录未能完成", "云端返回错误：", "。请关闭此页面后重试。"},
                {"登入未能完成", "雲端返回錯誤：", "。請關閉此頁面後重試。"},
            };
            return t[l];
        }
        case Page::state_mismatch: {
            static constexpr PageText t[] = {
                {"Security Check Failed (State Mismatch)", "Please return to Vantrel Tabberly and restart browser sign-in.", ""},
                {"安全校验未通过 (State Mismatch)", "请回到 Vantrel Tabberly 客户端重新发起浏览器登录。", ""},
                {"安全校驗未通過 (State Mismatch)", "請回到 Vantrel Tabberly 桌面端重新發起瀏覽器登入。", ""},
            };
            return t[l];
        }
        case Page::missing_token: {
            static constexpr PageText t[] = {
                {"Missing Sign-in Token", "Missing token in callback parameters. Please return to the app and retry.", ""},
                {"缺少登录凭证", "回调参数中缺少 token，请回到客户端重试。", ""},
                {"缺少登入憑證", "回呼參數中缺少 token，請回到桌面端重試。", ""},
            };
            return t[l];
        }
    }
    // Reached only when page holds a value outside the enum, since each named case returns.
    return {};
}

std::string page_response(Page page, std::string_view lang, std::string_view error_value = {}) {
    const PageText t = page_text(page, lang);
    std::string text(t.text_before);
    // The error value sits inside the sentence: "denied" gives "Cloud returned error: denied.
    // Please close this tab and try again." It is still raw here, and browser_login_page escapes
    // the joined text once.
    if (page == Page::cloud_error) text += std::string(error_value) + std::string(t.text_after);
    return browser_login_page(page == Page::success ? "200 OK" : "400 Bad Request", t.title, text,
                              page == Page::success, lang);
}

// Going byte by byte leaves UTF-8 intact, as the bytes of a multi-byte character are never ASCII
// signs. The output is built apart from the input, so the "&" of an added entity is not escaped
// again.
std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Gives 0 to 15, or -1 for a byte that is no hex digit: 'b' gives 98 - 97 + 10 = 11. Test for -1
// before combining two digits.
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int remaining_ms(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting forever. The cap of 1 << 30
    // ms, about 12 days, keeps the cast to int in range. A rest under one millisecond rounds down
    // to 0.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on the descriptor until the time point: true when ready.
bool wait_ready(int fd, short events, Clock::time_point until, int& err) {
    // A signal must not end the wait early, so EINTR polls again with the timeout worked out
    // afresh from `until`. When the result is false, err is 0 if time ran out and the errno of
    // poll otherwise.
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, remaining_ms(until));
        // An error or hang-up on the descriptor also counts as ready; the caller's next accept,
        // recv or send then reports it.
        if (rc > 0) return true;
        if (rc == 0) {
            err = 0;
            return false;
        }
        if (errno != EINTR) {
            err = errno;
            return false;
        }
    }
}

// Sends everything, waiting for the peer at most the write limit.
void write_all(int fd, std::string_view data, std::chrono::milliseconds limit) {
    // Set once, so the waits for the whole response share one limit instead of getting a new one
    // each.
    const auto until = Clock::now() + limit;
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE, which by default
        // ends the process. MSG_DONTWAIT makes a full send buffer return EAGAIN even on a blocking
        // socket, so that the waiting happens in wait_ready, under the limit.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        int err = 0;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, until, err)) continue;
        // Gives up without a report: the result of the sign-in does not depend on the browser
        // having received its page.
        return;
    }
}

// Shutting down the sending side tells the browser that the response is complete. The descriptor
// itself still belongs to the caller.
void answer_and_close(int fd, std::string_view response, std::chrono::milliseconds limit) {
    write_all(fd, response, limit);
    ::shutdown(fd, SHUT_WR);
}

}  // namespace

// UTF-8 is repaired only after the whole value is decoded, since one character may span several
// escapes: "%C3%A9" first becomes the bytes 0xC3 0xA9, which together are one letter. Judged
// singly, both would be lost.
std::string percent_decode_query_value(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == '%') {
            // Both digits must lie inside raw. "%41" passes with 0 + 2 < 3, and 4 * 16 + 1 = 65 is
            // 'A'. "%4" fails, so only the "%" is copied here and the "4" follows as an ordinary
            // character in the next round.
            if (i + 2 < raw.size()) {
                int hi = hex_digit(static_cast<unsigned char>(raw[i + 1]));
                int lo = hex_digit(static_cast<unsigned char>(raw[i + 2]));
                if (hi >= 0 && lo >= 0) {
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
            out += '%';
        } else if (c == '+') {
            out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
    return util::utf8_lossy(out);
}

// Splits at "&" and at the first "=" before decoding, so a "%26" or "%3D" inside a value stays
// data. "a=1&&b&a=x=y" gives a the value "x=y" and b an empty one.
std::map<std::string, std::string> parse_callback_query(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // After the last piece the query is emptied to end the loop; npos + 1 would wrap to 0 and
        // bring the same text back.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string name = percent_decode_query_value(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : percent_decode_query_value(piece.substr(eq + 1));
        out[std::move(name)] = std::move(value);
    }
    return out;
}

std::string browser_login_page(std::string_view status, std::string_view title, std::string_view text, bool success,
                               std::string_view language) {
    // page_response passes a language that is already normalized, but this function can be called
    // on its own, and the language also ends up in the html element.
    const std::string_view lang = settings::normalize_ui_language(language);
    const int l = lang == "zh-CN" ? 1 : lang == "zh-TW" ? 2 : 0;
    static constexpr std::string_view kOk[] = {"Authorized", "授权成功", "授權成功"};
    static constexpr std::string_view kFailed[] = {"Authorization Failed", "授权失败", "授權失敗"};
    const std::string_view label = success ? kOk[l] : kFailed[l];
    const std::string_view pill = success ? "#EA4C00" : "#DC2626";

    std::string html;
    html += "<!DOCTYPE html>\n";
    html += "<html lang=\"" + html_escape(lang) + "\">\n";
    html += "<head>\n";
    html += "<meta charset=\"utf-8\">\n";
    html += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
    html += "<title>" + html_escape(title) + "</title>\n";
    html += "<style>\n";
    html += "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
            "background:#FAFAFA;color:#09090B;font-family:-apple-system,BlinkMacSystemFont,\"SF Pro Text\","
            "\"PingFang SC\",\"PingFang TC\",sans-serif}\n";
    html += ".card{max-width:440px;padding:28px 32px;background:#FFFFFF;border:1px solid #DCDCE1;"
            "border-radius:16px;box-shadow:0 10px 30px rgba(0,0,0,0.06);text-align:center}\n";
    html += ".pill{display:inline-block;padding:4px 12px;border-radius:999px;font-size:12px;font-weight:700;"
            "color:#FFFFFF;background:" + std::string(pill) + ";margin-bottom:14px}\n";
    html += "h1{font-size:20px;margin:0 0 10px 0}\n";
    html += "p{font-size:14px;color:#52525B;line-height:1.6;margin:0}\n";
    html += "</style>\n";
    html += "</head>\n";
    html += "<body>\n";
    html += "<div class=\"card\">\n";
    html += "<div class=\"pill\">Vantrel Tabberly \u00b7 " + html_escape(label) + "</div>\n";
    html += "<h1>" + html_escape(title) + "</h1>\n";
    html += "<p>" + html_escape(text) + "</p>\n";
    html += "</div>\n";
    html += "</body>\n";
    html += "</html>\n";

    // The status is put in as given, so it must be a code and reason such as "200 OK".
    std::string response = "HTTP/1.1 " + std::string(status) + "\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    // Counts bytes, not characters, and so has to follow the last append to html; the Chinese
    // texts take several bytes per character.
    response += "Content-Length: " + std::to_string(html.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += html;
    return response;
}

// Expects a normalized language, as wait_for_browser_login passes; other values get English. The
// 120 seconds are fixed text that matches the default callback_wait of 120'000 ms, so change the
// two together.
std::string browser_login_timeout_text(std::string_view language) {
    if (language == "zh-CN") return "浏览器登录超时（120 秒内未收到登录回调）";
    if (language == "zh-TW") return "瀏覽器登入逾時（120 秒內未收到登入回呼）";
    return "Browser sign-in timed out (no callback received within 120s)";
}

Result<BrowserCallback> wait_for_browser_login(std::string_view base_url, std::string_view ui_language,
                                               const BrowserLoginOptions& options) {
    // Non-blocking, so an accept after a connection vanished cannot hang.
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below for the console
    // address.
    addr.sin_port = 0;
    // The socket listens before the browser is opened, so even a very quick callback is queued and
    // not refused.
    if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 16) != 0)
        return make_error("Failed starting local OAuth callback port: " + util::errno_text(errno));
    socklen_t len = sizeof addr;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return make_error("Failed reading local callback port: " + util::errno_text(errno));
    const unsigned port = ntohs(addr.sin_port);

    // The state proves the callback answers our own request; without the
    // system's random source there is no safe state, so no attempt.
    auto state = util::random_hex(16);
    if (!state) return make_error("Failed creating browser sign-in state: " + state.error().text());

    const std::string url = std::string(base_url) + "/console?desktop_port=" + std::to_string(port) +
                            "&desktop_state=" + *state;
    VANTREL_TRY_STATUS(platform::open_in_default_browser(url, options.opener_wait));

    const std::string lang(settings::normalize_ui_language(ui_language));
    // Counted from here so that the time spent opening the browser is not taken off the user's
    // wait.
    const auto deadline = Clock::now() + options.callback_wait;
    const std::chrono::milliseconds write_limit = options.read_limit;
    for (;;) {
        // Needed besides the wait below: with its time used up, wait_ready still polls once and
        // may report a queued connection, so steady stray requests could keep the loop going past
        // the deadline.
        if (Clock::now() >= deadline) return make_error(browser_login_timeout_text(lang));
        int err = 0;
        if (!wait_ready(listener.get(), POLLIN, deadline, err)) {
            if (err == 0) return make_error(browser_login_timeout_text(lang));
            return make_error("Local callback listener error: " + util::errno_text(err));
        }
        Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.get() < 0) {
            // A connection that went away before we took it is not the callback.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
            return make_error("Local callback listener error: " + util::errno_text(errno));
        }

        // One read, bounded in size and time; whatever arrived is judged.
        if (!wait_ready(conn.get(), POLLIN, Clock::now() + options.read_limit, err)) continue;
        char buf[8192];
        ssize_t n;
        do {
            n = ::recv(conn.get(), buf, sizeof buf, 0);
        } while (n < 0 && errno == EINTR);
        // Zero bytes mean that the peer closed without asking for anything. Neither that nor a
        // read error ends the wait.
        if (n <= 0) continue;

        const std::string request = util::utf8_lossy(std::string_view(buf, static_cast<std::size_t>(n)));
        const std::string_view line = std::string_view(request).substr(0, request.find('\n'));
        // Stays "/" when the line has no second word, which leads to the 204 answer below.
        std::string target = "/";
        {
            // Method, then target, split at white space.
            std::size_t i = 0;
            auto skip_ws = [&] {
                while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            };
            auto word = [&] {
                std::size_t start = i;
                while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
                return line.substr(start, i - start);
            };
            // From "GET /auth/callback?state=ab HTTP/1.1" the first word is dropped and the
            // second, "/auth/callback?state=ab", becomes the target.
            skip_ws();
            word();
            skip_ws();
            std::string_view t = word();
            if (!t.empty()) target = std::string(t);
        }
        const auto qmark = target.find('?');
        const std::string path = target.substr(0, qmark);
        const std::string query = qmark == std::string::npos ? std::string() : target.substr(qmark + 1);
        // Browsers also ask for things like a site icon; such a request must not use up the
        // sign-in, so the loop goes on.
        if (path != "/auth/callback") {
            answer_and_close(conn.get(), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", write_limit);
            continue;
        }

        auto params = parse_callback_query(query);
        // Hands out pointers into params, which must stay unchanged while they are in use. A null
        // pointer means the name was absent, unlike an empty value.
        auto get = [&](const char* name) -> const std::string* {
            auto it = params.find(name);
            return it == params.end() ? nullptr : &it->second;
        };
        const std::string* got_state = get("state");
        // A missing or different state ends the whole attempt, and the callback's error text and
        // token are left unread.
        if (!got_state || *got_state != *state) {
            answer_and_close(conn.get(), page_response(Page::state_mismatch, lang), write_limit);
            return make_error("Browser sign-in callback state mismatch");
        }
        // A blank "error" counts as none, and the token decides.
        if (const std::string* error = get("error"); error && !util::trim_unicode(*error).empty()) {
            answer_and_close(conn.get(), page_response(Page::cloud_error, lang, *error), write_limit);
            return make_error("Browser sign-in failed: " + *error);
        }
        const std::string* token = get("token");
        // Trimmed before the test, so a token of blanks counts as missing.
        const std::string token_text = token ? std::string(util::trim_unicode(*token)) : std::string();
        if (token_text.empty()) {
            // One attempt that does not wait; the connection is just closed.
            const std::string page = page_response(Page::missing_token, lang);
            (void)::send(conn.get(), page.data(), page.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            return make_error("Browser callback missing token");
        }
        BrowserCallback callback;
        callback.token = token_text;
        // A blank e-mail stays unset, so an email that is set is not empty. The name below follows
        // the same rule.
        if (const std::string* email = get("email")) {
            std::string e(util::trim_unicode(*email));
            if (!e.empty()) callback.email = std::move(e);
        }
        const std::string* name = get("name");
        if (!name) name = get("display_name");  // a blank "name" does not fall back
        if (name) {
            std::string nm(util::trim_unicode(*name));
            if (!nm.empty()) callback.name = std::move(nm);
        }
        // The callback is returned even if this page cannot be delivered.
        answer_and_close(conn.get(), page_response(Page::success, lang), write_limit);
        return callback;
    }
}

}  // namespace vantrel::cloud_client
