#pragma once
// A small page for the window tests in place of the web interface: it shows
// that the backend answers, the UI language, and switches it (through
// get_settings, save_desktop_settings and the "tabberly://settings" event).
// The band at its top tells a test how far it got by its colour.
#include <optional>
#include <string_view>

#include "platform/web_view.hpp"

namespace vantrel::testing {

// "/index.html" only; nothing for every other path.
std::optional<platform::WebViewApp::Asset> test_page_asset(std::string_view path);

}  // namespace vantrel::testing
