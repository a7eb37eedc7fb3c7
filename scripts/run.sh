#!/usr/bin/env bash
# Sets up, builds and starts the application. Arguments go to vantrel-desktop
# (for example --headless); without arguments it opens the window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target vantrel-desktop pelk-speech 2>/dev/null \
  || cmake --build build/release -j "$(nproc)" --target vantrel-desktop
exec build/release/src/vantrel-desktop "$@"
