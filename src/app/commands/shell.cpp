/*
 * Carries out the shell's requests: it answers the settings, the clock's state and the locale,
 * plays a stored clip and saves new settings. The handlers work on the shared state in the command
 * context and answer JSON text, or hand on the error of the call they wrap. register_shell ties
 * each handler to its command name and chooses the thread policy it runs under.
 */
#include "app/commands/shell.hpp"

#include "app/audio/preview_playback.hpp"
#include "app/desktop_settings/settings_save.hpp"
#include "app/dispatcher.hpp"
#include "state/app_state.hpp"
#include "settings/language.hpp"
#include "settings/settings_store.hpp"
#include "util/json.hpp"

namespace vantrel::app::commands {
namespace {

CommandOutcome get_detected_system_locale(const CommandContext&) {
    // Both locales come from what the machine reports, not from the stored settings, so the answer
    // stays the same when the user has chosen another language.
    std::string ui(settings::detect_system_language());
    util::OrderedJson answer;
    answer["ui_locale"] = ui;
    answer["asr_locale"] = settings::speech_locale_for_language(ui);
    return util::dump_json(answer);
}

CommandOutcome get_device_state(const CommandContext& ctx) {
    return transport::device_state_to_json(ctx.state->device_state.snapshot());
}

CommandOutcome get_settings(const CommandContext& ctx) {
    return ctx.state->settings_json.render(ctx.state->settings);
}

// Plays a stored clip at the clock configuration's playback volume.
CommandOutcome play_voice_clip(const CommandContext& ctx, std::string wav_path) {
    // The volume is read once, before playback starts; a later change of the clock configuration
    // does not reach this clip.
    const unsigned volume = audio::preview_volume(ctx.state->device_config.snapshot());
    VANTREL_TRY_STATUS(audio::play_preview_on_mac(wav_path, volume));
    return json_null();
}

CommandOutcome save_desktop_settings(const CommandContext& ctx, settings::DesktopSettings decoded) {
    // Null is answered once the record is saved. The clock is brought in line in the background,
    // so its failures do not show here.
    VANTREL_TRY_STATUS(desktop_settings::save_desktop_settings(ctx.state, ctx.app, ctx.runtime, std::move(decoded)));
    return json_null();
}

}  // namespace

void register_shell(CommandTable& table) {
    constexpr auto immediate = CommandKind::immediate;
    table.add(command("get_detected_system_locale", immediate, get_detected_system_locale));
    // Copies of records under their own locks: answered on the thread the call arrives on.
    table.add(command("get_device_state", CommandKind::any_thread, get_device_state));
    table.add(command("get_settings", CommandKind::any_thread, get_settings));
    table.add(command("play_voice_clip", immediate, play_voice_clip, Arg<std::string>{"wavPath"}));
    table.add(command("save_desktop_settings", immediate, save_desktop_settings,
                      RecordArg<settings::DesktopSettings>{"settings", "DesktopSettings",
                                                           settings::desktop_settings_from_json}));
}

}  // namespace vantrel::app::commands
