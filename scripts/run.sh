#!/usr/bin/env bash
# Sets up, builds and starts the application. Arguments go to vantrel-desktop
# (for example --headless); without arguments it opens the window, which needs
# a graphical session (DISPLAY).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "run: configuring build/release"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF
echo "run: building"
cmake --build build/release -j "${JOBS:-$(nproc)}"

app=build/release/src/vantrel-desktop
if [ ! -x "$app" ]; then
  echo "run: the build did not produce $app" >&2
  exit 1
fi
echo "run: starting $app $*"
exec "$app" "$@"
