/*
 * Finds the command for a call from the web interface, runs it and turns its value, error or
 * exception into the reply. Immediate commands are answered before the handler returns,
 * asynchronous ones later from the pool. Both handlers share one constant table, which has to be
 * filled before they are used.
 */
#include "app/dispatcher.hpp"

#include "runtime/runtime.hpp"

namespace vantrel::app {
namespace {

// Runs one command; a failure that escapes it becomes the call's rejection
// instead of taking the process down.
CommandOutcome run_guarded(const CommandFn& fn, const CommandContext& ctx, const std::string& name,
                           const util::Json& args) {
    try {
        CommandArgs reader(name, args);
        return fn(ctx, reader);
    } catch (const std::exception& ex) {
        return make_error(std::string("Command ") + name + " failed: " + ex.what());
    } catch (...) {
        return make_error(std::string("Command ") + name + " failed");
    }
}

}  // namespace

void CommandTable::add(CommandSpec spec) {
    if (index_.contains(spec.name)) {
        duplicates_.push_back(std::move(spec.name));
        return;
    }
    // Must precede the push: specs_.size() is the position the spec is about to take, 0 for the
    // first command, and its name can no longer be relied on after the move.
    index_.emplace(spec.name, specs_.size());
    specs_.push_back(std::move(spec));
}

const CommandSpec* CommandTable::find(std::string_view name) const {
    auto it = index_.find(std::string(name));
    // The pointer leads into specs_, so a later add may invalidate it.
    return it == index_.end() ? nullptr : &specs_[it->second];
}

bool dispatch_command(const CommandTable& table, const CommandContext& ctx, platform::CommandCall& call) {
    const CommandSpec* spec = table.find(call.name);
    if (!spec) return false;
    // Without a runtime, an asynchronous command also runs right here and blocks the caller until
    // it is done.
    if (spec->kind != CommandKind::asynchronous || !ctx.runtime) {
        call.reply.answer(run_guarded(spec->run, ctx, call.name, call.args));
        return true;
    }
    // The task may outlive `call`, so it gets its own copy of the reply and takes over the
    // arguments. This copy also remains here to reject the call when queueing fails.
    const platform::CommandReply reply = call.reply;
    bool queued = ctx.runtime->spawn_blocking([fn = spec->run, ctx, name = call.name, args = std::move(call.args),
                                               reply] { reply.answer(run_guarded(fn, ctx, name, args)); });
    if (!queued) reply.reject(runtime::kShuttingDownText);  // the pool no longer takes work
    return true;
}

platform::WebViewApp::CommandHandler invoke_handler(std::shared_ptr<const CommandTable> table, CommandContext ctx) {
    return [table = std::move(table), ctx = std::move(ctx)](platform::CommandCall& call) {
        return dispatch_command(*table, ctx, call);
    };
}

platform::WebViewApp::CommandHandler any_thread_handler(std::shared_ptr<const CommandTable> table, CommandContext ctx) {
    return [table = std::move(table), ctx = std::move(ctx)](platform::CommandCall& call) {
        const CommandSpec* spec = table->find(call.name);
        if (!spec || spec->kind != CommandKind::any_thread) return false;
        return dispatch_command(*table, ctx, call);
    };
}

}  // namespace vantrel::app
