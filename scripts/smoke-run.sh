#!/usr/bin/env bash
# The README's run command as a new user meets it: scripts/run.sh --headless
# must build, start, and answer a command over the bridge. The clock is
# looked for only on loopback and in an empty private folder.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/dev"
HOME="$work/home" VANTREL_MDNS_DESTINATION=127.0.0.1:9 VANTREL_SERIAL_DIR="$work/dev" \
  VANTREL_USB_LOCK_FILE="$work/usb.lock" \
  scripts/run.sh --headless >"$work/out" 2>"$work/err" &
app_pid=$!

for _ in $(seq 1 3600); do
  grep -q '^token: ' "$work/out" 2>/dev/null && break
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "smoke-run: scripts/run.sh --headless ended before the bridge was up" >&2
    tail -n 40 "$work/out" "$work/err" >&2
    exit 1
  fi
  sleep 0.5
done
bridge=$(sed -n 's/^bridge: //p' "$work/out")
token=$(sed -n 's/^token: //p' "$work/out")
if [ -z "$bridge" ] || [ -z "$token" ]; then
  echo "smoke-run: no bridge address after 30 minutes" >&2
  tail -n 40 "$work/out" "$work/err" >&2
  exit 1
fi
answer=$(curl -sS --max-time 10 -H "Authorization: Bearer $token" \
  -d '{"cmd":"get_settings","args":{}}' "$bridge/invoke")
case "$answer" in
  '{"ok":true,'*) echo "smoke-run: scripts/run.sh --headless answers at $bridge" ;;
  *) echo "smoke-run: unexpected answer: $answer" >&2; exit 1 ;;
esac
