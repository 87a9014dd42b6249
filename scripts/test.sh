#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the whole test suite.
#   scripts/test.sh            release build with tests (what CI runs)
#   scripts/test.sh asan|tsan  the same suite under a sanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

bash scripts/setup.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
# Tests open pseudo-terminals and run several boards at once; two jobs keep them fast
# without starving the emulated boards' timing.
ctest --preset "$preset" -j 2
