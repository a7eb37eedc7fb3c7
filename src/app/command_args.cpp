/*
 * The non-template half of argument decoding: looking up a key in the call's JSON and wording the
 * rejections that the typed getters in the header return.
 */
#include "app/command_args.hpp"

namespace vantrel::app {
namespace {

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reader_message) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reader_message);
}

}  // namespace

// The command name is copied, but the arguments are only referenced.
CommandArgs::CommandArgs(std::string_view command, const util::Json& args) : command_(command), args_(args) {}

const util::Json* CommandArgs::find(std::string_view key) const {
    // Arguments that are not an object have no members at all.
    if (!args_.is_object()) return nullptr;
    // A key whose value is null is still found. The optional getters turn it into absent, while
    // the required ones hand it to the reader.
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

Error CommandArgs::missing(std::string_view key) const { return make_error(missing_key_text(command_, key)); }

Error CommandArgs::invalid(std::string_view key, std::string_view reader_message) const {
    return make_error(invalid_args_text(command_, key, reader_message));
}

}  // namespace vantrel::app
