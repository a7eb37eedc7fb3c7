#!/usr/bin/env bash
# The web interface's checks: dependencies from the lockfile, the type check,
# the node unit tests, the codec cross-check against the C++ codecs, the
# asset table test and the browser tests in Chromium.
#   scripts/test-web.sh [build dir]   (default build/test, configured by scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/test}
JOBS=${JOBS:-4}

command -v node >/dev/null && command -v npm >/dev/null || {
  echo "test-web: Node.js 20+ with npm is needed (see scripts/install-deps.sh)" >&2
  exit 1
}

# The build runs npm ci when the lockfile changed and bundles the page.
# The browser tests run the real program with the clock simulator and the fake cloud.
cmake --build "$BUILD" -j "$JOBS" --target test_web test_web_assets vantrel_web_dist vantrel-desktop clock-sim cloud-sim

export VANTREL_BUILD_DIR="$PWD/$BUILD"
export VANTREL_TEST_WEB_BINARY="$PWD/$BUILD/tests/test_web"
(cd "$BUILD" && HOME="$(mktemp -d)" ctest --output-on-failure -L web)
