/*
 * Describes the backend as one JSON document: the commands with their arguments, the event names,
 * and the default settings and clock state. The kind names are part of that output, so renaming
 * one changes what consumers of the manifest see. The document is built from the given table and
 * the defaults, not from the running application's state.
 */
#include "app/command_manifest.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/events.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/device_state.hpp"

namespace vantrel::app {

std::string_view command_kind_name(CommandKind kind) {
    switch (kind) {
        case CommandKind::immediate: return "immediate";
        case CommandKind::asynchronous: return "asynchronous";
        // Answered at once as well; which thread answers is the backend's affair.
        case CommandKind::any_thread: return "immediate";
    }
    // Reached only by a value outside the enumeration. With no default case, compilers can warn
    // when a new kind is added without a name.
    return "immediate";
}

std::string_view arg_kind_name(ArgKind kind) {
    switch (kind) {
        case ArgKind::text: return "text";
        case ArgKind::boolean: return "boolean";
        case ArgKind::u8: return "u8";
        case ArgKind::u32: return "u32";
        case ArgKind::u64: return "u64";
        case ArgKind::bytes: return "bytes";
        case ArgKind::text_list: return "text_list";
        case ArgKind::u32_list: return "u32_list";
        case ArgKind::json_value: return "json_value";
        case ArgKind::record: return "record";
    }
    // An out-of-range kind is described as a value passed on unread, the loosest of the argument
    // kinds.
    return "json_value";
}

util::OrderedJson command_list_json(const CommandTable& table) {
    // By name, so the page's generated files do not move when registrations
    // are reordered.
    std::vector<const CommandSpec*> specs;
    // The sort moves pointers, so the table keeps its registration order and no spec is copied.
    // The table must not change until the list is built.
    for (const auto& spec : table.all()) specs.push_back(&spec);
    std::sort(specs.begin(), specs.end(), [](const CommandSpec* a, const CommandSpec* b) { return a->name < b->name; });

    util::OrderedJson out = util::OrderedJson::array();
    for (const CommandSpec* spec : specs) {
        util::OrderedJson args = util::OrderedJson::array();
        // Arguments stay in their declared order; only the commands are sorted.
        for (const ArgSpec& arg : spec->args) {
            util::OrderedJson a = util::OrderedJson::object();
            a["key"] = std::string(arg.key);
            a["kind"] = std::string(arg_kind_name(arg.kind));
            a["optional"] = arg.optional;
            // The record name is written only when there is one, so a reader must allow for a
            // record argument without it.
            if (arg.kind == ArgKind::record && !arg.record.empty()) a["record"] = std::string(arg.record);
            args.push_back(std::move(a));
        }
        util::OrderedJson c = util::OrderedJson::object();
        c["name"] = spec->name;
        c["kind"] = std::string(command_kind_name(spec->kind));
        c["args"] = std::move(args);
        out.push_back(std::move(c));
    }
    return out;
}

Result<util::OrderedJson> command_manifest(const CommandTable& table) {
    util::OrderedJson doc = util::OrderedJson::object();
    doc["commands"] = command_list_json(table);
    util::OrderedJson events = util::OrderedJson::array();
    for (std::string_view name : platform::kAllEvents) events.push_back(std::string(name));
    doc["events"] = std::move(events);
    // Fixed to English, so the manifest does not vary with the language of the machine that
    // produces it.
    doc["default_settings"] = settings::desktop_settings_to_json(settings::default_desktop_settings_for("en", std::nullopt));
    // The state's writer is the one the state event uses; its text is read
    // back here only to nest it, member order kept.
    VANTREL_TRY(std::string state, transport::device_state_to_json(transport::device_state_default()));
    doc["default_device_state"] = util::OrderedJson::parse(state);
    return doc;
}

}  // namespace vantrel::app
