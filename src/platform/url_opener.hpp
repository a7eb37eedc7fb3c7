#pragma once
// Opening a web address in the user's default browser through the desktop's
// opener tool (xdg-open).
#include <chrono>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::platform {

// Tool path, a setting of the platform layer so tests can put a fake browser
// in its place. A name without "/" is looked up in PATH.
struct UrlOpenerTools {
    std::string xdg_open = "xdg-open";
};
UrlOpenerTools url_opener_tools();
void set_url_opener_tools(UrlOpenerTools tools);

// How long the opener is waited for. Some openers stay until the browser
// they started exits; past this limit the call succeeds and the opener is
// reaped in the background (its later exit status is ignored).
inline constexpr std::chrono::milliseconds kUrlOpenerWaitLimit{5000};

// Runs the opener with the URL as its only argument. Errors:
// "无法打开默认浏览器: {system error}" when it cannot be started,
// "浏览器打开失败 (exit=Some(n))" for a non-zero exit code n and
// "浏览器打开失败 (exit=None)" when a signal ended it.
Status open_in_default_browser(std::string_view url, std::chrono::milliseconds wait_limit = kUrlOpenerWaitLimit);

}  // namespace vantrel::platform
