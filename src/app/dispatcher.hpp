#pragma once
// The one entry of every call from the web interface: find the command by its
// exact name, decode its arguments, and run it at once on the main thread
// (immediate), at once on the thread the call arrives on (any_thread), or as
// a task on the blocking pool (asynchronous).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "app/command_args.hpp"
#include "platform/event_sink.hpp"
#include "platform/web_view.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::app {

// any_thread: an immediate command that needs nothing of the main thread
// (it only reads records under their own locks), so the bridge answers it on
// the connection's thread without a trip through the main loop.
enum class CommandKind { immediate, asynchronous, any_thread };

// What every command receives besides its arguments.
struct CommandContext {
    std::shared_ptr<state::AppState> state;
    platform::EventSink app;      // the application handle events go through
    runtime::Runtime* runtime = nullptr;   // asynchronous commands run on its pool
};

// A command's answer: the compact JSON text of its value, or its message.
using CommandOutcome = Result<std::string>;
using CommandFn = std::function<CommandOutcome(const CommandContext& ctx, const CommandArgs& args)>;

struct CommandSpec {
    std::string name;
    CommandKind kind = CommandKind::immediate;
    std::vector<ArgSpec> args;  // in decoding order
    CommandFn run;
};

// A command whose arguments are declared once: `run` receives the decoded
// values in declaration order (the first one that fails to decode is the
// call's answer), and the table's spec comes from the same declarations:
//   command("set_clock_audio", CommandKind::asynchronous, set_clock_audio,
//           Arg<std::uint8_t>{"volume"}, Arg<bool>{"muted"})
// with CommandOutcome set_clock_audio(const CommandContext&, std::uint8_t, bool).
template <class Fn, class... Decls>
CommandSpec command(std::string name, CommandKind kind, Fn run, Decls... decls) {
    CommandSpec spec{std::move(name), kind, {decls.spec()...}, {}};
    spec.run = [run = std::move(run), decls = std::make_tuple(decls...)](const CommandContext& ctx,
                                                                        const CommandArgs& args) -> CommandOutcome {
        return std::apply(
            [&](const auto&... d) -> CommandOutcome {
                std::tuple<std::optional<typename std::decay_t<decltype(d)>::value_type>...> values;
                std::optional<Error> failed;
                auto decode_one = [&](const auto& decl, auto& slot) {
                    if (failed) return;
                    auto value = decl.decode(args);
                    if (value) slot.emplace(std::move(*value));
                    else failed = std::move(value).error();
                };
                std::apply([&](auto&... slot) { (decode_one(d, slot), ...); }, values);
                if (failed) return std::move(*failed);
                return std::apply([&](auto&... slot) { return run(ctx, std::move(*slot)...); }, values);
            },
            decls);
    };
    return spec;
}

class CommandTable {
public:
    // A second command of the same name is not added; the name is kept as a
    // duplicate, which build_command_table reports.
    void add(CommandSpec spec);
    const CommandSpec* find(std::string_view name) const;
    const std::vector<CommandSpec>& all() const { return specs_; }
    const std::vector<std::string>& duplicates() const { return duplicates_; }

private:
    std::vector<CommandSpec> specs_;
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::string> duplicates_;
};

// Handles the call when its name is in the table (true); otherwise leaves it
// to the framework's "Command X not found" (false). Runs on the main thread.
bool dispatch_command(const CommandTable& table, const CommandContext& ctx, platform::CommandCall& call);

// The framework's command handler over a table that lives as long as the app.
platform::WebViewApp::CommandHandler invoke_handler(std::shared_ptr<const CommandTable> table, CommandContext ctx);
// The framework's any-thread handler: runs the any_thread commands where the
// call is, and leaves every other call (unknown names too) to the main thread.
platform::WebViewApp::CommandHandler any_thread_handler(std::shared_ptr<const CommandTable> table, CommandContext ctx);

// "null", the answer of commands that return nothing.
inline std::string json_null() { return "null"; }

}  // namespace vantrel::app
