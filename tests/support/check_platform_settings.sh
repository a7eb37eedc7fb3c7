#!/usr/bin/env bash
# Tests change platform settings only through testing::ScopedTools (which
# puts the old value back even when a test ends early): no test source calls
# a platform set_* function of a setting itself.
#   check_platform_settings.sh <tests folder> [<bench folder>]
set -euo pipefail
setters='set_(audio_player_tools|desktop_tools|serial_paths|speech_synth_tools|speech_model_paths|tls_trust_settings|url_opener_tools|usb_registry_settings|last_terminal_app|speech_recognizer_backend)[[:space:]]*\('
found=$(grep -rnE "$setters" "$@" --include='*.cpp' --include='*.hpp' | grep -v '/support/scoped_tools\.hpp:' || true)
if [ -n "$found" ]; then
  echo "platform settings set by hand (use testing::ScopedTools from support/scoped_tools.hpp):"
  echo "$found"
  exit 1
fi
echo "platform settings: every change goes through ScopedTools"
