#pragma once
// Small ties to the desktop: pasting at the cursor of the window in front,
// remembering the terminal or editor last in front, bringing the main window
// forward, opening the output folders and putting text on the clipboard.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/app_window.hpp"
#include "platform/web_view.hpp"
#include "util/result.hpp"

namespace vantrel::app {

// Puts the text on the clipboard and presses the paste keys in the window in
// front. Blocking: run it on the pool. Gives the window's application (its
// window class), or "frontmost-app" when that is unknown.
Result<std::string> paste_into_frontmost_app(std::string_view text);

// Notes the terminal or editor in front (last_terminal_app). Blocking; never
// fails. Skipped while an earlier query still runs and without a display.
void query_frontmost_app();

// The window labelled "main", or nothing (headless).
std::shared_ptr<platform::AppWindow> main_window(platform::WebViewApp& app);

// Whether the user can see the main window's page (headless: a page is
// connected to the bridge's event socket). Callable from any thread.
bool main_window_visible(platform::WebViewApp& app);

// Unminimises, shows and focuses the main window; each request's error is
// ignored and the next one is still made. Returns without waiting.
void update_main_window(platform::WebViewApp& app);

// The folder of an output kind ("recordings"/"wav", "minutes"/"md", trimmed,
// ASCII case ignored). Error: "不支持的目录类型: <kind in lower case>".
Result<std::filesystem::path> output_dir_for_kind(std::string_view kind);

// Creates the folder of an output kind (0700) and opens it in the file
// manager. Errors: output_dir_for_kind's, "创建目录 <dir> 失败: <reason>",
// "打开 Finder 失败: <reason>".
Result<std::filesystem::path> open_output_dir(std::string_view kind);

}  // namespace vantrel::app
