#include "platform/invoke_body.hpp"

#include "util/json.hpp"

namespace vantrel::platform {
namespace {

bool plain_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The page sends JSON.stringify({cmd, args}): `{"cmd":"name","args":value}`,
// or `{"cmd":"name"}` without arguments. In that form only the arguments need
// the general reader (and `{}` not even that), which is most of a small
// call's cost. Anything else is left to the whole reading, which also words
// the error.
std::optional<InvokeBody> read_page_form(std::string_view body) {
    constexpr std::string_view kOpen = "{\"cmd\":\"";
    constexpr std::string_view kArgs = ",\"args\":";
    if (!body.starts_with(kOpen) || !body.ends_with('}')) return std::nullopt;
    std::size_t end = kOpen.size();
    while (end < body.size() && plain_name_char(body[end])) ++end;
    if (end >= body.size() || body[end] != '"') return std::nullopt;
    InvokeBody read;
    read.cmd.assign(body.substr(kOpen.size(), end - kOpen.size()));
    const std::string_view rest = body.substr(end + 1);
    if (rest == "}") return read;
    if (!rest.starts_with(kArgs)) return std::nullopt;
    const std::string_view value = rest.substr(kArgs.size(), rest.size() - kArgs.size() - 1);
    if (value == "{}") {
        read.args = nlohmann::json::object();
        return read;
    }
    // The envelope is one level of the whole body's nesting.
    util::StrictJsonOptions options;
    options.max_depth = util::kMaxJsonDepth - 1;
    auto args = util::parse_json_strict(value, options);
    if (!args) return std::nullopt;
    read.args = std::move(*args);
    return read;
}

}  // namespace

Result<InvokeBody> read_invoke_body(std::string_view body) {
    if (auto read = read_page_form(body)) return std::move(*read);
    auto parsed = util::parse_json_strict(body);
    if (!parsed || !parsed->is_object()) return make_error("the body must be a JSON object");
    auto cmd = parsed->find("cmd");
    if (cmd == parsed->end() || !cmd->is_string()) return make_error("`cmd` must be a string");
    InvokeBody read;
    read.cmd = std::move(cmd->get_ref<std::string&>());
    if (auto args = parsed->find("args"); args != parsed->end()) read.args = std::move(*args);
    return read;
}

}  // namespace vantrel::platform
