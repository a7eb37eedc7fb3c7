// The window's reader of page messages ({id, cmd, args}) on arbitrary bytes:
// an answerable message always has an id within 0..2^53, and the answer it
// leads to is one JSON value the page can read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "window/gtk_web_view.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = vantrel::window::parse_page_message(text);
    if (!message) return 0;
    if (message->id > 9007199254740992ull) __builtin_trap();
    if (!message->problem && !message->args.is_object()) __builtin_trap();
    vantrel::util::Json reply{{"id", message->id}, {"ok", false}, {"error", message->problem.value_or(message->cmd)}};
    if (!vantrel::util::parse_json_strict(vantrel::util::dump_json(reply))) __builtin_trap();
    return 0;
}
