#pragma once
// What the web interface is built against: every command with its kind and
// arguments, the event names, and the records the page draws before the
// backend answers. vantrel-manifest prints it; the web build generates the
// page's typed command map and its defaults from it.
//
//   {"commands": [{"name", "kind", "args": [{"key", "kind", "optional", "record"?}]}],
//    "events": [...], "default_settings": {...}, "default_device_state": {...}}
#include <string_view>

#include "app/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::app {

// "immediate" or "asynchronous".
std::string_view command_kind_name(CommandKind kind);
// "text", "boolean", "u8", "u32", "u64", "bytes", "text_list", "u32_list",
// "json_value" or "record".
std::string_view arg_kind_name(ArgKind kind);

// The commands of `table` sorted by name, each argument in declaration order.
// "record" is written only for a record argument that names its record.
util::OrderedJson command_list_json(const CommandTable& table);

// The whole document. The settings are the defaults of a machine where
// nothing is detected (language "en", no companion script), so the output
// depends on the build alone.
Result<util::OrderedJson> command_manifest(const CommandTable& table);

}  // namespace vantrel::app
