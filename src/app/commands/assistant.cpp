#include "app/commands/assistant.hpp"

#include "app/dispatcher.hpp"
#include "assistant/assistant_feed.hpp"
#include "assistant/local_model.hpp"
#include "assistant/openai_key.hpp"
#include "assistant/realtime_intercom.hpp"
#include "settings/settings_store.hpp"
#include "state/app_state.hpp"

namespace vantrel::app::commands {
namespace {

using OptionalText = std::optional<std::string>;

// The credential store may wait on the user's unlock prompt: these run on
// the pool, never on the main thread.
CommandOutcome has_openai_intercom_key(const CommandContext&) {
    auto has = assistant::load_openai_intercom_key();
    if (!has) return std::move(has).error();
    return util::dump_json(util::Json(*has));
}

CommandOutcome save_openai_intercom_key(const CommandContext&, std::string key) {
    if (auto saved = assistant::save_openai_intercom_key(key); !saved) return std::move(saved).error();
    return json_null();
}

// Opens an OpenAI Realtime connection with the given or the stored key and
// drops it; no event goes out.
CommandOutcome test_openai_intercom_key(const CommandContext&, OptionalText key) {
    if (auto tested = assistant::test_openai_intercom_key(key); !tested) return std::move(tested).error();
    return json_null();
}

CommandOutcome get_local_model_status(const CommandContext& ctx, OptionalText endpoint, OptionalText model,
                                      std::optional<bool> test) {
    auto status = assistant::local_model_status(settings::settings_snapshot(ctx.state->settings), endpoint, model,
                                                test.value_or(false));
    return assistant::write_local_model_status(status);
}

CommandOutcome get_assistant_feed_cmd(const CommandContext& ctx) {
    const auto settings = settings::settings_snapshot(ctx.state->settings);
    const auto store = settings::character_store_snapshot(ctx.state->characters);
    return util::dump_json(assistant::write_assistant_feed_snapshot(
        assistant::assistant_feed_snapshot(*ctx.state->assistant_feed, settings, store)));
}

}  // namespace

void register_assistant(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    table.add(command("has_openai_intercom_key", async, has_openai_intercom_key));
    table.add(command("save_openai_intercom_key", async, save_openai_intercom_key, Arg<std::string>{"key"}));
    table.add(command("test_openai_intercom_key", async, test_openai_intercom_key, OptionalArg<std::string>{"key"}));
    table.add(command("get_local_model_status", async, get_local_model_status, OptionalArg<std::string>{"endpoint"},
                      OptionalArg<std::string>{"model"}, OptionalArg<bool>{"test"}));
    table.add(command("get_assistant_feed_cmd", async, get_assistant_feed_cmd));
}

}  // namespace vantrel::app::commands
