// The rewrite of Codex's config.toml on arbitrary text: whatever the user's
// file holds, the result has exactly one marked block, no table header of the
// server outside it, and rewriting the result changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli_hooks/codex_config.hpp"
#include "util/text.hpp"

using namespace vantrel::cli_hooks;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::string block =
        codex_block("npx", {"--yes", "@vantrel/tabberly", "mcp", "--clock", "http://a b"}, "http://a b");
    const std::string out = rewrite_codex_config(text, block);

    int begins = 0, ends = 0;
    bool inside = false;
    std::string_view rest = out;
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        if (lf == std::string_view::npos) __builtin_trap();  // every line ends with a line feed
        const std::string_view line = rest.substr(0, lf);
        const std::string_view trimmed = vantrel::util::trim_unicode(line);
        if (trimmed == kCodexBlockBegin) {
            ++begins;
            inside = true;
        } else if (trimmed == kCodexBlockEnd) {
            ++ends;
            inside = false;
        } else if (!inside && is_own_codex_table_header(line)) {
            __builtin_trap();
        }
        rest.remove_prefix(lf + 1);
    }
    if (begins != 1 || ends != 1 || !out.ends_with(block + "\n")) __builtin_trap();
    if (rewrite_codex_config(out, block) != out) __builtin_trap();
    return 0;
}
