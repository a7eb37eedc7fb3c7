#!/usr/bin/env bash
# Sets up, builds (AddressSanitizer + UndefinedBehaviorSanitizer, warnings as
# errors) and runs the whole test suite, then the README's run command as a
# new user meets it, then a short bounded run of every fuzz target.
#
# The test build has the machine to itself: a build beside it slows it by more
# than it gets done. While the tests run (they wait on processes and peers
# much of the time) the fuzz targets' build and the web step under CMake's
# default generator take the CPU they leave, at the lowest priority. Then the
# fuzz build finishes at full priority, with the run check (a fresh release
# build through scripts/run.sh) beside it at the lowest; the fuzz targets run
# JOBS at a time while the run check takes what they leave, and the run check
# finishes alone. Every phase prints its length.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
# Each fuzz target runs FUZZ_SECONDS; unset, the targets share about
# FUZZ_BUDGET seconds of wall time, between 5 and 15 s each, so a machine with
# few cores spends no longer fuzzing than one with many.
FUZZ_SECONDS=${FUZZ_SECONDS:-}
FUZZ_BUDGET=${FUZZ_BUDGET:-150}
started=$(date +%s)
phases=()

# Runs a phase and notes how long it took; gives the phase's status.
phase() {
  local name=$1 t0 rc=0
  shift
  t0=$(date +%s)
  "$@" || rc=$?
  local took=$(( $(date +%s) - t0 ))
  phases+=("$(printf '%-34s %5d s%s' "$name" "$took" "$([ $rc -eq 0 ] || echo '  FAILED')")")
  echo "test: $name took $took s"
  return $rc
}

phase "install" scripts/install-deps.sh

# Everything the tests create goes below one private folder, removed at the end.
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-tests-XXXXXX")
declare -A background=()  # name -> pid
cleanup() {
  local pid
  for pid in "${background[@]}"; do kill $(descendants "$pid") "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
export TMPDIR="$SCRATCH"
mkdir -p "$SCRATCH/home" "$SCRATCH/logs"

# With clang: it compiles the sanitized tree in half GCC's time, and its test
# programs start in a seventh of the time (GCC's AddressSanitizer guards each
# of UndefinedBehaviorSanitizer's records, one per check, as a global with red
# zones that every start registers and every leak check scans: 350 MB of data
# in the app's tests). Its -Wall -Wextra also finds at -O0 the uninitialized
# reads that GCC sees only when it optimizes. The run check's release build is
# GCC's.
# -g1: the line tables and function names the sanitizers' reports print. Full
# debug information (-g) costs the modules' files a third more compile time
# and the build folder 4 GB more. Configure build/test with
# -DCMAKE_CXX_FLAGS_DEBUG=-g to step through a test in a debugger.
build_tests() {
  # A folder configured with another compiler starts over: while CMake
  # switches compilers it drops the options given here.
  if [ -f build/test/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*=.*clang++$' build/test/CMakeCache.txt; then
    rm -rf build/test/CMakeCache.txt build/test/CMakeFiles
  fi
  cmake -S . -B build/test -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_WERROR=ON \
    -DVANTREL_BENCH=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 >/dev/null
  cmake --build build/test -j "$JOBS"
}

# The fuzz targets only (not the programs), with clang, at libFuzzer's usual
# -O1 with line tables for the reports (-O2 -g cost a tenth more to build).
build_fuzz() {
  local flags="-O1 -gline-tables-only -DNDEBUG"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
    -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
  cmake --build build/fuzz -j "$JOBS" --target fuzz_all
}
# CMake's default generator (Unix Makefiles): configured from scratch and
# through the web step's dependencies, whose output folder Make does not
# create by itself. (The whole web target would compile the program tree a
# fourth time, for vantrel-manifest.)
build_make() {
  rm -rf build/make
  cmake -S . -B build/make -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
  cmake --build build/make -j "$JOBS" --target vantrel_web_deps
}
# A background phase at the lowest priority; its output goes to a log, shown
# when it fails.
in_background() {
  local name=$1 log="$SCRATCH/logs/$1.log" t0
  shift
  t0=$(date +%s)
  (
    renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
    rc=0
    "$@" >"$log" 2>&1 </dev/null || rc=$?
    echo "$rc $(( $(date +%s) - t0 ))" >"$log.done"
  ) &
  background[$name]=$!
}
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do echo "$child"; descendants "$child"; done
}
# A background phase back at full priority, with all it has started (and so
# what it starts from now on).
full_priority() {
  local pid=${background[$1]:-}
  [ -n "$pid" ] || return 0
  # shellcheck disable=SC2046
  renice -n 0 -p "$pid" $(descendants "$pid") >/dev/null 2>&1 || true
}
# Waits for a background phase and reports it.
finish_background() {
  local name=$1 log="$SCRATCH/logs/$1.log" rc took
  full_priority "$name"
  wait "${background[$name]}" || true
  unset "background[$name]"
  read -r rc took <"$log.done" || { rc=1; took=0; }
  phases+=("$(printf '%-34s %5d s%s' "$name (beside the others)" "$took" "$([ "$rc" -eq 0 ] || echo '  FAILED')")")
  echo "test: $name took $took s"
  if [ "$rc" -ne 0 ]; then
    echo "test: $name FAILED:"
    tail -n 60 "$log"
  fi
  return "$rc"
}

# The page's packages, which every build folder shares, installed once at
# full priority before the builds: otherwise a build of the lowest priority
# could take the install's lock first and hold up the test build's web step.
web_deps() {
  cmake -DWEB_DIR="$ROOT/web" -DNPM="$(command -v npm)" -DSTAMP="$SCRATCH/npm-ci.stamp" \
    -P cmake/web_npm_ci.cmake
}
phase "web: npm ci" web_deps
echo "test: configuring and building build/test (ASan + UBSan, -Werror)"
phase "build: tests (ASan + UBSan)" build_tests
# Beside the tests, with what they leave: the fuzz build first, since the
# fuzz runs wait for it. Two builds at most are ever in memory at once.
[ "${SKIP_FUZZ:-0}" = 1 ] || in_background fuzz-build build_fuzz
in_background make-generator build_make

# Tests never touch the real home.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
run_ctest() { rm -f build/test/Testing/Temporary/LastTestsFailed.log; (cd build/test && HOME="$SCRATCH/home" ctest --output-on-failure -j "$JOBS"); }
# A failed test's output scrolls past long before the end; it is repeated
# after the phases, from just before its first failure.
failed_tests_output() {
  local log=build/test/Testing/Temporary/LastTest.log name out first
  [ -s build/test/Testing/Temporary/LastTestsFailed.log ] || return 0
  out=$(mktemp)
  while IFS=: read -r _ name; do
    awk -v name="$name" '$2 == "Testing:" && $3 == name { on = 1; next }
      on && /^<end of output>/ { exit } on { print }' "$log" >"$out"
    # From a little before the first failure mark (GoogleTest's or TAP's), else the end.
    first=$(grep -n -m1 -E '^\s*not ok |\[  FAILED  \]|Failure$' "$out" | cut -d: -f1 || true)
    echo "test: output of the failed test $name:"
    if [ -n "$first" ]; then tail -n +$(( first > 30 ? first - 30 : 1 )) "$out" | head -n 70; else tail -n 60 "$out"; fi | sed 's/^/  | /'
  done <build/test/Testing/Temporary/LastTestsFailed.log
  rm -f "$out"
}
ctest_failed=0
phase "tests (ctest -j $JOBS)" run_ctest || { status=1; ctest_failed=1; }
# The fuzz runs wait for the fuzz build; the run check's build takes what it
# and then the fuzz runs leave, and the machine once they are done.
full_priority fuzz-build
in_background run-check scripts/smoke-run.sh
finish_background make-generator || status=1

# One fuzz target for FUZZ_SECONDS; its outcome and log go to $FUZZ_OUT.
run_fuzz_target() {
  local bin=$1 name work seeds
  name=$(basename "$bin"); name=${name#fuzz_}
  work=$(mktemp -d)
  seeds="$ROOT/fuzz/corpus/$name"
  local args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  if "$bin" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="$work/" "${args[@]}" >"$work/log" 2>&1; then
    echo clean >"$FUZZ_OUT/$name.status"
  else
    echo failed >"$FUZZ_OUT/$name.status"
    mkdir -p "$ROOT/build/fuzz/artifacts/$name"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$ROOT/build/fuzz/artifacts/$name"/ 2>/dev/null || true
  fi
  cp "$work/log" "$FUZZ_OUT/$name.log"
  rm -rf "$work"
}
fuzz_all() {
  local targets=() bin running=0 failed=0
  for bin in build/fuzz/fuzz/fuzz_*; do [ -x "$bin" ] && targets+=("$bin"); done
  [ "${#targets[@]}" -gt 0 ] || { echo "test: no fuzz targets were built"; return 1; }
  if [ -z "$FUZZ_SECONDS" ]; then
    FUZZ_SECONDS=$(( FUZZ_BUDGET * JOBS / ${#targets[@]} ))
    [ "$FUZZ_SECONDS" -ge 5 ] || FUZZ_SECONDS=5
    [ "$FUZZ_SECONDS" -le 15 ] || FUZZ_SECONDS=15
  fi
  echo "test: fuzzing ${#targets[@]} targets for ${FUZZ_SECONDS} s each, $JOBS at a time" \
       "($(( ${#targets[@]} * FUZZ_SECONDS )) s of fuzzing, about $(( (${#targets[@]} + JOBS - 1) / JOBS * FUZZ_SECONDS )) s)"
  FUZZ_OUT="$SCRATCH/fuzz"
  mkdir -p "$FUZZ_OUT"
  for bin in "${targets[@]}"; do
    if [ "$running" -ge "$JOBS" ]; then wait -n || true; running=$((running - 1)); fi
    run_fuzz_target "$bin" &
    running=$((running + 1))
  done
  wait || true
  for bin in "${targets[@]}"; do
    local name; name=$(basename "$bin"); name=${name#fuzz_}
    if [ "$(cat "$FUZZ_OUT/$name.status" 2>/dev/null)" = clean ]; then
      echo "fuzz $name: clean ($(grep -c . "$FUZZ_OUT/$name.log" || true) log lines)"
    else
      echo "fuzz $name: FAILED"; tail -n 40 "$FUZZ_OUT/$name.log" 2>/dev/null || true; failed=1
      echo "fuzz $name: inputs kept in build/fuzz/artifacts/$name"
    fi
  done
  return $failed
}
# The fuzz targets run at full priority while the run check's build goes on
# at a lower one, so each target has the CPU for its whole time.
if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  if finish_background fuzz-build; then
    # In a subshell of its own, so its waits see only the fuzz runs, not the
    # run check still building beside them.
    fuzz_apart() { ( fuzz_all ); }
    phase "fuzz ($JOBS at a time)" fuzz_apart || status=1
  else
    status=1
  fi
fi
echo "test: the run command from a new user's point of view"
if finish_background run-check; then grep '^smoke-run:' "$SCRATCH/logs/run-check.log" || true; else status=1; fi

echo "test: phases"
for p in "${phases[@]}"; do echo "  $p"; done
[ "$ctest_failed" = 0 ] || failed_tests_output
echo "test: finished in $(( $(date +%s) - started )) s with status $status"
exit $status
