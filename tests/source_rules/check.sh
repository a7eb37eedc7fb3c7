#!/usr/bin/env bash
# Source rules of the records and the clock link, one line each:
#   rule "<what holds>" '<pattern that must not match (grep -E)>' "<where>" '<paths allowed to match (grep -E)>'
# The pattern @files stands for any file directly in the folder.
set -uo pipefail
ROOT=${1:?source root}
cd "$ROOT"
failed=0

rule() {
  local name=$1 pattern=$2 where=$3 allowed=${4:-} hits
  if [ "$pattern" = "@files" ]; then
    hits=$(find $where -maxdepth 1 -type f | sort)
  else
    hits=$(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' -e "$pattern" $where || true)
  fi
  if [ -n "$allowed" ] && [ -n "$hits" ]; then
    hits=$(printf '%s\n' "$hits" | grep -vE "^($allowed):" || true)
  fi
  if [ -n "$hits" ]; then
    echo "rule broken: $name"
    printf '%s\n' "$hits" | sed 's/^/  /'
    failed=1
  else
    echo "rule kept: $name"
  fi
}

MODES='(sound_mode|voice_engine|on_done_mode|on_confirm_mode|on_notify_mode|partner_mode|asr_mode|tts_mode|voice_duplex_mode|ai_service|[.>]via)'

rule "lan/ and usb/ include nothing from transport's root" '#include "transport/[a-z_]+\.hpp"' "src/transport/lan src/transport/usb"
rule "lan/ and usb/ do not include the link context" '#include "transport/link/clock_link_context\.hpp"' "src/transport/lan src/transport/usb"
rule "transport's root holds folders only: link/, usb/, lan/, ops/<feature>/" '@files' "src/transport"
rule "modes are enums inside: no mode compared with a text" "${MODES}(\.text\(\))?[[:space:]]*(==|!=)[[:space:]]*\"" "src" 'src/settings/(desktop_settings|device_config_normalize)\.cpp'
rule "modes are enums inside: no mode text tested by its prefix" "${MODES}[^;]*starts_with\(\"" "src"
rule "engine labels are tested by value, not by their text" '(engine|label)[^;]*(starts_with\("|==[[:space:]]*")macos-fallback' "src"
rule "one member table per record: no reader switching on a member's index" 'case [0-9]+: return [a-z_:]*read_' "src"

exit $failed
