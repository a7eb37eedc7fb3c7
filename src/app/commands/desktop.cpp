/*
 * Lets the page put text on the clipboard and open an output folder, through the platform layer
 * and the desktop integration. Both handlers return a failure as the command's error.
 */
#include "app/commands/desktop.hpp"

#include "app/desktop_integration.hpp"
#include "app/dispatcher.hpp"
#include "platform/desktop_tools.hpp"
#include "util/json.hpp"

namespace vantrel::app::commands {
namespace {

CommandOutcome copy_text_to_clipboard_cmd(const CommandContext&, std::string text) {
    VANTREL_TRY_STATUS(platform::copy_text_to_pasteboard(text));
    // Success has no value to report, so the page gets a JSON null.
    return json_null();
}

// The folder opened, as a JSON text.
CommandOutcome open_vantrel_output_dir(const CommandContext&, std::string kind) {
    // Returns early when the folder cannot be opened, so a path in the answer means that the
    // opening succeeded.
    VANTREL_TRY(std::filesystem::path dir, open_output_dir(kind));
    return util::dump_json(util::Json(dir.string()));
}

}  // namespace

void register_desktop(CommandTable& table) {
    table.add(command("copy_text_to_clipboard_cmd", CommandKind::immediate, copy_text_to_clipboard_cmd,
                      Arg<std::string>{"text"}));
    table.add(command("open_vantrel_output_dir", CommandKind::immediate, open_vantrel_output_dir,
                      Arg<std::string>{"kind"}));
}

}  // namespace vantrel::app::commands
