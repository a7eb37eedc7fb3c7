#pragma once
// A small page that stands in for the web interface until its asset table is
// built into the program: it shows that the backend answers, the UI language,
// and switches it (through get_settings, save_desktop_settings and the
// "tabberly://settings" event). It runs in the window and, with the bridge
// token in its address (#token=...), in a browser against --headless.
#include <optional>
#include <string_view>

#include "platform/web_view.hpp"

namespace vantrel::app {

// "/index.html" only; nothing for every other path.
std::optional<platform::WebViewApp::Asset> start_page_asset(std::string_view path);

}  // namespace vantrel::app
