/*
 * Compacts a recognised text and gives it to one of two deliveries. Pasting at the front cursor
 * comes first, and for the macro deck it ignores both delivery switches; the terminal is tried
 * only when pasting isn't wanted. A thrown exception becomes an error result, so callers have one
 * kind of failure to handle.
 */
#include "app/watch/macro_action.hpp"

#include <exception>

#include "app/desktop_integration.hpp"
#include "lan_realtime/terminal_injection.hpp"
#include "util/exception_text.hpp"
#include "util/text.hpp"

namespace vantrel::app {

bool is_keyloft_macro_variant(std::string_view fw_variant) {
    return util::ascii_lower(util::trim_unicode(fw_variant)) == kKeyloftMacroVariant;
}

Result<MacroActionOutcome> run_macro_action(std::string_view fw_variant, std::string_view text,
                                            const settings::DesktopSettings& settings) {
    const std::string tidy = util::compact_text_lines(text);
    // Tested before the settings, so a blank text starts no desktop tool and counts as success.
    if (tidy.empty()) return MacroActionOutcome{};
    if (settings.paste_to_frontmost_cursor || is_keyloft_macro_variant(fw_variant)) {
        try {
            VANTREL_TRY(std::string app, paste_into_frontmost_app(tidy));
            return MacroActionOutcome{std::move(app)};
        } catch (...) {
            return make_error("Frontmost paste task join error: " + util::exception_text(std::current_exception()));
        }
    }
    if (!settings.auto_inject_terminal) return MacroActionOutcome{};
    try {
        VANTREL_TRY(std::string app, lan_realtime::inject_text_into_terminal(tidy, settings.terminal_target));
        return MacroActionOutcome{std::move(app)};
    } catch (...) {
        return make_error("Terminal inject task join error: " + util::exception_text(std::current_exception()));
    }
}

}  // namespace vantrel::app
