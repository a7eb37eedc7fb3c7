#pragma once
// The application's fixed configuration: names, version and the one window.
#include <string_view>

namespace vantrel::app {

inline constexpr std::string_view kProductName = "Vantrel Hub";
inline constexpr std::string_view kProductVersion = "3.0.4";
inline constexpr std::string_view kBundleIdentifier = "com.vantrel.desktop";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Vantrel Hub";
inline constexpr int kMainWindowWidth = 1240;
inline constexpr int kMainWindowHeight = 840;
inline constexpr int kMainWindowMinWidth = 960;
inline constexpr int kMainWindowMinHeight = 640;
// The page the window opens, from the embedded web interface.
inline constexpr std::string_view kMainWindowContent = "/index.html";
// Development builds (VANTREL_DEV_CONTENT) load the page from here instead.
inline constexpr std::string_view kDevContentUrl = "http://127.0.0.1:1420";

}  // namespace vantrel::app
