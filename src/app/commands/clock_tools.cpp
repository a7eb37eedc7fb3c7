/*
 * Connects the page's tool commands to the functions in recorder_notes that do the work. Handlers
 * unpack the shared state, call one such function and either return its error or write its reply
 * as JSON. The tool list and its switches are immediate commands, while tool runs, the macro deck
 * and the test webhook are asynchronous. No handler here keeps state of its own.
 */
#include "app/commands/clock_tools.hpp"

#include "app/dispatcher.hpp"
#include "recorder_notes/clock_tool_exec.hpp"
#include "recorder_notes/clock_tools.hpp"
#include "recorder_notes/keyloft_macros.hpp"
#include "recorder_notes/tillbeam_webhook.hpp"
#include "state/app_state.hpp"

namespace vantrel::app::commands {
namespace {

namespace rn = recorder_notes;
using OptionalText = std::optional<std::string>;

// Has no failure path: the state is read and written out as JSON directly.
CommandOutcome get_clock_tools_state(const CommandContext& ctx) {
    return util::dump_json(rn::clock_tools_state_json(rn::get_clock_tools_state(*ctx.state)));
}

// The context is unnamed because the switch is changed by tool id alone, without the application
// state. Success has no value to report, so the answer is null.
CommandOutcome set_clock_tool_enabled(const CommandContext&, std::string tool_id, bool enabled) {
    VANTREL_TRY_STATUS(rn::set_clock_tool_enabled(tool_id, enabled));
    return json_null();
}

// The clock's reply itself, not wrapped.
CommandOutcome exec_clock_tool(const CommandContext& ctx, std::string tool, util::Json args) {
    // A failed run returns its error from this line, so the reply below exists only after success.
    VANTREL_TRY(const util::Json reply, rn::exec_clock_tool(*ctx.state, ctx.app, tool, args));
    return util::dump_json(reply);
}

// An absent deviceUrl is passed on as an empty optional; no default address is chosen here.
CommandOutcome keyloft_fetch_macros(const CommandContext& ctx, OptionalText device_url) {
    VANTREL_TRY(const util::OrderedJson reply, rn::keyloft_fetch_macros(*ctx.state, device_url));
    return util::dump_json(reply);
}

// The slots are already decoded into typed records when this runs; they are moved on and must not
// be used after the call.
CommandOutcome keyloft_save_macros(const CommandContext& ctx, OptionalText device_url,
                                   std::vector<rn::KeyloftMacroSlot> macros) {
    VANTREL_TRY(const util::OrderedJson reply, rn::keyloft_save_macros(*ctx.state, device_url, std::move(macros)));
    return util::dump_json(reply);
}

// All four texts are optional and go on as they came, so an omitted amount or currency is still
// recognisable as omitted.
CommandOutcome trigger_tillbeam_test_webhook(const CommandContext& ctx, OptionalText device_url, OptionalText amount,
                                             OptionalText currency, OptionalText label) {
    VANTREL_TRY(const transport::ClockCommandResult result,
                rn::trigger_tillbeam_test_webhook(*ctx.state, device_url, amount, currency, label));
    return transport::clock_command_result_to_json(result);
}

}  // namespace

void register_clock_tools(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    // Immediate handlers run where the caller waits for them, so work that may wait on the clock
    // belongs under async.
    constexpr auto immediate = CommandKind::immediate;
    table.add(command("get_clock_tools_state", immediate, get_clock_tools_state));
    table.add(command("set_clock_tool_enabled", immediate, set_clock_tool_enabled, Arg<std::string>{"toolId"},
                      Arg<bool>{"enabled"}));
    table.add(command("exec_clock_tool", async, exec_clock_tool, Arg<std::string>{"tool"}, Arg<util::Json>{"args"}));
    table.add(command("keyloft_fetch_macros", async, keyloft_fetch_macros, OptionalArg<std::string>{"deviceUrl"}));
    // The whole macro list is one argument, decoded by a single reader into a vector, not slot by
    // slot.
    table.add(command("keyloft_save_macros", async, keyloft_save_macros, OptionalArg<std::string>{"deviceUrl"},
                      RecordArg<std::vector<rn::KeyloftMacroSlot>>{"macros", "KeyloftMacroSlots",
                                                                   rn::read_keyloft_macro_slots}));
    // Four descriptors of the same type: their order alone decides which text becomes the amount
    // and which the currency.
    table.add(command("trigger_tillbeam_test_webhook", async, trigger_tillbeam_test_webhook,
                      OptionalArg<std::string>{"deviceUrl"}, OptionalArg<std::string>{"amount"},
                      OptionalArg<std::string>{"currency"}, OptionalArg<std::string>{"label"}));
}

}  // namespace vantrel::app::commands
