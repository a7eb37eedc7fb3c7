/*
 * Builds the JSON list of the installed system voices and registers the command that answers it;
 * context and arguments are ignored, as the list depends on the machine alone.
 */
#include "app/commands/voice_commands.hpp"

#include "speech/voice_system.hpp"
#include "util/json.hpp"

namespace vantrel::app::commands {

std::string system_voices_reply() {
    // An array from the start, so that no voices gives [] and not null.
    util::OrderedJson list = util::OrderedJson::array();
    for (const auto& v : speech::installed_macos_voices()) {
        util::OrderedJson entry;
        entry["name"] = v.name;
        entry["locale"] = v.locale;
        entry["sample"] = v.sample;
        list.push_back(std::move(entry));
    }
    return util::dump_json(list);
}

void register_voice_commands(CommandTable& table) {
    // Immediate: the list is read once per process and copied afterwards.
    table.add({"list_macos_system_voices", CommandKind::immediate, {},
               [](const CommandContext&, const CommandArgs&) -> CommandOutcome { return system_voices_reply(); }});
}

}  // namespace vantrel::app::commands
