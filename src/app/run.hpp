#pragma once
// Start-up of vantrel-desktop: load the four files of the data directory,
// create the one AppState and run the web-view framework until it exits.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <vector>

#include "state/app_state.hpp"
#include "app/command_table.hpp"
#include "runtime/runtime.hpp"
#include "platform/web_view.hpp"
#include "platform/window_host.h"

namespace vantrel::app {

// Loads the records (writing the default settings and clock configuration
// files when they are missing) and builds the shared state with a new clock
// link context and a default device state. `mdns` says where ".local" names
// are asked for; tests keep it on the loopback interface.
std::shared_ptr<state::AppState> load_app_state(transport::lan::MdnsSettings mdns = {});

// Gives the framework the shared state and the command handler, and lets the
// runtime post work to its main thread. Gives the command table, or the
// error of a table that can't be built (then nothing is attached).
Result<std::shared_ptr<const CommandTable>> attach_app(platform::WebViewApp& app, runtime::Runtime& runtime,
                                               std::shared_ptr<state::AppState> state);

struct RunOptions {
    bool headless = false;
    std::uint16_t port = 0;         // headless bridge port; 0 picks a free one
    std::ostream* announce = nullptr;  // where the bridge address is printed
    // The page the window and the headless bridge serve; required.
    // vantrel-desktop gives the web interface built into it. This module
    // does not link that page: the web build runs vantrel-manifest, which is
    // built on this module, before the page exists.
    platform::WebViewApp::AssetResolver assets;
    // The window module; empty: the one window_module_candidates() finds.
    std::filesystem::path window_module;
};

// Ends the runtime's threads after the framework's loop has ended and it
// takes no new calls. False when blocking work did not end in time: the
// caller must then end the process without destroying what that work uses.
bool shut_down_runtime(runtime::Runtime& runtime);

// Runs the application; gives the process exit code.
int run(const RunOptions& options);

// Where the window module is looked for, in order: beside the program, then
// in <prefix>/lib/vantrel/ (the program in <prefix>/bin/).
std::vector<std::filesystem::path> window_module_candidates();

// Opens the window module (`module`, or the first of the candidates that
// exists) and gives its entry point. Errors name the module: not found, not
// loadable (with the loader's reason), no entry point.
Result<vantrel_window_run_fn> load_window_module(const std::filesystem::path& module = {});

// Runs it with the window and the tray (GTK, in the window module) serving
// `assets`; gives the process exit code.
int run_window(std::shared_ptr<state::AppState> state, platform::WebViewApp::AssetResolver assets,
               const std::filesystem::path& module = {});

}  // namespace vantrel::app
