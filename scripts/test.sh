#!/usr/bin/env bash
# Sets up, builds (AddressSanitizer + UndefinedBehaviorSanitizer) and runs the
# whole test suite, then a short bounded run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-15}

scripts/install-deps.sh

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_BENCH=ON >/dev/null
cmake --build build/test -j "$JOBS"

# Tests never touch the real home.
export HOME_FOR_TESTS=$(mktemp -d)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
(cd build/test && HOME="$HOME_FOR_TESTS" ctest --output-on-failure -j "$JOBS") || status=$?

if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
  cmake --build build/fuzz -j "$JOBS"
  fuzz_failed=0
  for bin in build/fuzz/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin"); name=${name#fuzz_}
    work=$(mktemp -d)
    seeds="$ROOT/fuzz/corpus/$name"
    args=("$work")
    [ -d "$seeds" ] && args+=("$seeds")
    if "$bin" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=10 \
         -artifact_prefix="$work/" "${args[@]}" >"$work/log" 2>&1; then
      echo "fuzz $name: clean ($(grep -c . "$work/log" || true) log lines)"
    else
      echo "fuzz $name: FAILED"; tail -n 40 "$work/log"; fuzz_failed=1
    fi
  done
  [ $fuzz_failed -eq 0 ] || status=1
fi
exit $status
