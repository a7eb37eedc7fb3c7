/*
 * Carries the persona page's edits, avatar uploads, time sync and pet action to the persona
 * module. The two handlers with many arguments gather them into one record before the call, while
 * the others need only the shared state. Every handler ends in the same converter, so the page
 * gets either the clock's reply as JSON or an error.
 */
#include "app/commands/persona.hpp"

#include "app/dispatcher.hpp"
#include "app/persona/persona.hpp"

namespace vantrel::app::commands {
namespace {

using OptionalText = std::optional<std::string>;

// Moves the error out on failure; the result is dereferenced only after that check, as it holds no
// value otherwise.
CommandOutcome answer(Result<transport::ClockCommandResult> result) {
    if (!result) return std::move(result).error();
    return transport::clock_command_result_to_json(*result);
}

// Apart from the avatar id, every argument may be absent. Absence stays an empty optional, so the
// persona module can tell a field that was not sent from one sent as empty text.
CommandOutcome set_clock_persona(const CommandContext& ctx, std::string avatar_id, OptionalText nickname,
                                 OptionalText greeting, OptionalText tts_voice, std::optional<std::uint32_t> tts_rate,
                                 OptionalText system_prompt, std::optional<std::vector<std::string>> skills,
                                 OptionalText role_claude, OptionalText role_codex, OptionalText role_antigravity) {
    // Filled by position. Many neighbouring members are optional text, so a swapped pair would
    // compile and put, say, the greeting in the nickname. The rate is a small number and is copied
    // rather than moved.
    const persona::PersonaEdit edit{std::move(avatar_id),     std::move(nickname),    std::move(greeting),
                                    std::move(tts_voice),     tts_rate,               std::move(system_prompt),
                                    std::move(skills),        std::move(role_claude), std::move(role_codex),
                                    std::move(role_antigravity)};
    return answer(persona::set_clock_persona(*ctx.state, ctx.app, edit));
}

CommandOutcome upload_custom_avatar(const CommandContext& ctx, Bytes rle, std::string avatar_name,
                                    OptionalText greeting, OptionalText png_b64, OptionalText tts_voice,
                                    std::optional<std::uint32_t> tts_rate) {
    // The image bytes and the encoded picture can be large, so they are moved into the record. The
    // order must follow the record's members.
    const persona::CustomAvatarUpload upload{std::move(rle),     std::move(avatar_name), std::move(greeting),
                                             std::move(png_b64), std::move(tts_voice),   tts_rate};
    return answer(persona::upload_custom_avatar(*ctx.state, ctx.app, upload));
}

CommandOutcome sync_clock_time(const CommandContext& ctx) { return answer(persona::sync_clock_time(*ctx.state)); }

CommandOutcome trigger_pet_interact(const CommandContext& ctx) {
    return answer(persona::trigger_pet_interact(*ctx.state));
}

}  // namespace

void register_persona(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    using Text = OptionalArg<std::string>;
    // The keys follow the handler's parameter order. Swapping `roleClaude` and `roleCodex` would
    // still compile, as both are optional text, but each role would reach the wrong field.
    table.add(command("set_clock_persona", async, set_clock_persona, Arg<std::string>{"avatarId"}, Text{"nickname"},
                      Text{"greeting"}, Text{"ttsVoice"}, OptionalArg<std::uint32_t>{"ttsRate"}, Text{"systemPrompt"},
                      OptionalArg<std::vector<std::string>>{"skills"}, Text{"roleClaude"}, Text{"roleCodex"},
                      Text{"roleAntigravity"}));
    table.add(command("upload_custom_avatar", async, upload_custom_avatar, Arg<Bytes>{"rleBytes"},
                      Arg<std::string>{"avatarName"}, Text{"greeting"}, Text{"pngB64"}, Text{"ttsVoice"},
                      OptionalArg<std::uint32_t>{"ttsRate"}));
    table.add(command("sync_clock_time", async, sync_clock_time));
    table.add(command("trigger_pet_interact", async, trigger_pet_interact));
}

}  // namespace vantrel::app::commands
