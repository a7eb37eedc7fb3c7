#pragma once
// The body of a call posted to the bridge's /invoke.
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::platform {

// {"cmd": <string>, "args": <any value, optional>}
struct InvokeBody {
    std::string cmd;
    std::optional<nlohmann::json> args;
};

// Reads a call's body; an error's text is the bridge's answer to a body it
// cannot use. Any member order and spacing is read; the form the page itself
// sends reads cheaper.
Result<InvokeBody> read_invoke_body(std::string_view body);

}  // namespace vantrel::platform
