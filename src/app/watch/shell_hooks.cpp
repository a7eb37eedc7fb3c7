#include "app/watch/shell_hooks.hpp"

namespace vantrel::app {

ShellHooks desktop_shell_hooks() {
    // The headless build has neither a tray nor a window in front to note.
    return {};
}

}  // namespace vantrel::app
