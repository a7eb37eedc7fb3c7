#pragma once
// Delivering a recognised text from the clock: pasted at the cursor of the
// application in front (always for the Keyloft macro deck), or pasted into
// the terminal or editor the settings name. Blocking: it starts desktop
// tools and waits for them; run it on the pool.
#include <optional>
#include <string>
#include <string_view>

#include "settings/desktop_settings.hpp"
#include "util/result.hpp"

namespace vantrel::app {

inline constexpr std::string_view kKeyloftMacroVariant = "keyloft-macro";

// The application that received the text; none when nothing was done
// (a blank text, or no paste and no terminal delivery wanted).
using MacroActionOutcome = std::optional<std::string>;

Result<MacroActionOutcome> run_macro_action(std::string_view fw_variant, std::string_view text,
                                            const settings::DesktopSettings& settings);

// The firmware variant names the macro deck (trimmed, ASCII case ignored).
bool is_keyloft_macro_variant(std::string_view fw_variant);

}  // namespace vantrel::app
