/*
 * Drives application commands in-process: call passes a name and JSON arguments through the fake
 * view to the handler built from the command table, which works on the loaded state.
 */
#pragma once
// The application's state, a fake web view and a runtime for command tests,
// in a temporary HOME.
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/run.hpp"
#include "app/runtime.hpp"
#include "app/test_home.hpp"
#include "platform/fake_web_view.hpp"

namespace vantrel::testing {

struct AppFixture {
    // Members initialise in declaration order, so the temporary home exists before load_app_state
    // runs below.
    TempHome home;
    app::Runtime runtime;
    platform::FakeWebView view;
    std::shared_ptr<app::AppState> state = app::load_app_state();
    std::shared_ptr<const app::CommandTable> table =
        std::make_shared<const app::CommandTable>(app::build_command_table());

    AppFixture() {
        runtime.set_main_poster([this](std::function<void()> fn) { view.post_main(std::move(fn)); });
        view.manage(state);
        view.set_command_handler(app::invoke_handler(table, app::CommandContext{state, view.event_sink(), &runtime}));
    }
    // This body runs before any member is destroyed, so the runtime stops while view, which its
    // poster uses, still exists.
    ~AppFixture() { runtime.shutdown(); }

    Result<std::string> call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        return view.invoke(name, args);
    }
};

}  // namespace vantrel::testing
