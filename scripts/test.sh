#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the whole test suite.
#   scripts/test.sh            release build with tests, and the Windows build's tests under
#                              Wine (what CI runs)
#   scripts/test.sh asan|tsan  the Linux suite under a sanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

bash scripts/setup.sh
if [ "$preset" = default ]; then
  # qn708-flash.exe first: the Linux suite runs it under Wine against emulated boards.
  cmake --preset windows
  cmake --build --preset windows
fi
cmake --preset "$preset"
cmake --build --preset "$preset"
# Tests open pseudo-terminals and run several boards at once; two jobs keep them fast
# without starving the emulated boards' timing.
ctest --preset "$preset" -j 2
if [ "$preset" = default ]; then
  ctest --preset windows -j 2
fi
