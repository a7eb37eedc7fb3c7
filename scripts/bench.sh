#!/usr/bin/env bash
# Builds the benchmarks in Release (build/bench), runs every one that has a
# target and prints each figure beside its target (and, for a ratio, the
# reference measured in the same run). Exits non-zero when a target is missed
# or a figure was not measured, naming it. Not part of the test command.
#
#   scripts/bench.sh                 # all
#   scripts/bench.sh --only bench_window_app
# JOBS=N sets the build's parallelism (default 4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BENCH=ON -DVANTREL_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}"
exec python3 "$root/bench/check_targets.py" "$build/bench" "$@"
