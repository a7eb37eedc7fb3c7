#!/usr/bin/env bash
# Sets up, builds (AddressSanitizer + UndefinedBehaviorSanitizer, warnings as
# errors) and runs the whole test suite, then the README's run command as a
# new user meets it, then a short bounded run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-15}
started=$(date +%s)

scripts/install-deps.sh

# Everything the tests create goes below one private folder, removed at the end.
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-tests-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
export TMPDIR="$SCRATCH"
mkdir -p "$SCRATCH/home"

echo "test: configuring build/test (ASan + UBSan, -Werror)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_WERROR=ON \
  -DVANTREL_BENCH=ON >/dev/null
cmake --build build/test -j "$JOBS"

# Tests never touch the real home.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
(cd build/test && HOME="$SCRATCH/home" ctest --output-on-failure -j "$JOBS") || status=$?

echo "test: the run command from a new user's point of view"
scripts/smoke-run.sh || status=1

if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
  cmake --build build/fuzz -j "$JOBS"
  targets=(build/fuzz/fuzz/fuzz_*)
  echo "test: fuzzing ${#targets[@]} targets for ${FUZZ_SECONDS} s each (about $(( ${#targets[@]} * FUZZ_SECONDS / 60 + 1 )) min)"
  fuzz_failed=0
  for bin in "${targets[@]}"; do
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
      mkdir -p build/fuzz/artifacts/"$name"
      cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* build/fuzz/artifacts/"$name"/ 2>/dev/null || true
      echo "fuzz $name: inputs kept in build/fuzz/artifacts/$name"
    fi
    rm -rf "$work"
  done
  [ $fuzz_failed -eq 0 ] || status=1
fi
echo "test: finished in $(( $(date +%s) - started )) s with status $status"
exit $status
