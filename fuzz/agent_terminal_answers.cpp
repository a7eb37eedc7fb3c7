// What /proc, xdotool, kitty and WezTerm answer about the agent's terminal,
// and dictated text as it is typed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lan_realtime/terminal_injection.hpp"
#include "platform/agent_terminals.hpp"
#include "platform/desktop_tools.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vantrel::platform::parse_proc_stat(text);
    (void)vantrel::platform::kitty_window_has_process(text, 4, 950);
    (void)vantrel::platform::wezterm_pane_has_terminal(text, 3, "/dev/pts/5");
    for (const auto& id : vantrel::platform::window_ids(text))
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) __builtin_trap();
    // One line of UTF-8 with no control character left, and the same once more.
    const std::string line = vantrel::lan_realtime::one_line_for_typing(text);
    if (vantrel::util::has_control_or_invalid(line)) __builtin_trap();
    if (vantrel::lan_realtime::one_line_for_typing(line) != line) __builtin_trap();
    return 0;
}
