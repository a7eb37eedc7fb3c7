// vantrel-desktop: the desktop companion of the ORB-4 clock.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/run.hpp"
#include "web_assets/web_assets.hpp"

namespace {

// The web interface built into the program, for the window and the headless
// bridge alike.
std::optional<vantrel::platform::WebViewApp::Asset> embedded_asset(std::string_view path) {
    auto asset = vantrel::web_assets::find_asset(path);
    if (!asset) return std::nullopt;
    return vantrel::platform::WebViewApp::Asset{std::move(asset->content_type), std::move(asset->body)};
}

}  // namespace

// Turns the arguments into RunOptions and hands control to app::run, whose result is the exit
// code. A bad argument ends with 2 before anything is started.
int main(int argc, char** argv) {
    vantrel::app::RunOptions options;
    options.announce = &std::cout;
    options.assets = embedded_asset;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long port = std::strtoul(argv[++i], &end, 10);
            // Trailing characters are refused, as 80x stops at the x, and so is 70000. A number
            // too large for strtoul comes back as ULONG_MAX, so the range test catches it too.
            if (!end || *end != '\0' || port > 65535) {
                std::cerr << "vantrel-desktop: invalid port\n";
                return 2;
            }
            options.port = static_cast<std::uint16_t>(port);
        } else {
            // Also reached by --port as the last argument, since its value is missing.
            std::cerr << "usage: vantrel-desktop [--headless [--port N]]\n";
            return 2;
        }
    }
    return vantrel::app::run(options);
}
