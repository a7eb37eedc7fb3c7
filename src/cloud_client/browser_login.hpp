#pragma once
// Browser sign-in: a one-shot loopback listener that waits for the cloud's
// console page to send the browser back with a session token, and the small
// result pages it answers the browser with.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url_opener.hpp"
#include "util/result.hpp"

namespace vantrel::cloud_client {

struct BrowserLoginOptions {
    std::chrono::milliseconds callback_wait{120'000};  // after the browser was opened
    std::chrono::milliseconds read_limit{3'000};       // per connection
    std::chrono::milliseconds opener_wait = platform::kUrlOpenerWaitLimit;
};

// What a good callback brought: the token trimmed, and the e-mail and name
// when they were given.
struct BrowserCallback {
    std::string token;
    std::optional<std::string> email;
    std::optional<std::string> name;
    bool operator==(const BrowserCallback&) const = default;
};

// "%xx" decoded (a "%" without two hex digits kept), "+" as a space; bytes
// that are not UTF-8 become U+FFFD.
std::string percent_decode_query_value(std::string_view raw);

// The query's members decoded; a piece without "=" has an empty value and a
// repeated name keeps its last value.
std::map<std::string, std::string> parse_callback_query(std::string_view query);

// The complete HTTP response of a result page. Every value is HTML-escaped.
std::string browser_login_page(std::string_view status, std::string_view title, std::string_view text, bool success,
                               std::string_view language);

// The timeout message in the UI language ("en", "zh-CN" or "zh-TW").
std::string browser_login_timeout_text(std::string_view language);

// Binds 127.0.0.1 on a free port, opens base + "/console?desktop_port=..&
// desktop_state=.." in the browser and serves one connection at a time until
// the callback arrives or the wait ends. Other paths get 204; connections
// that send nothing within the read limit are dropped. The state is checked
// before anything else of the callback. Errors are the command's rejection
// texts.
Result<BrowserCallback> wait_for_browser_login(std::string_view base_url, std::string_view ui_language,
                                               const BrowserLoginOptions& options = {});

}  // namespace vantrel::cloud_client
