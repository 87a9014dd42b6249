#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the whole test suite.
#   scripts/test.sh            release build with tests, and the Windows build's tests under
#                              Wine (what CI runs)
#   scripts/test.sh asan|tsan  the Linux suite under a sanitizer
#   scripts/test.sh fuzz       the fuzz targets alone, each for a few seconds
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

bash scripts/setup.sh
if [ "$preset" = default ]; then
  # The Windows build first: the Linux suite runs qn708-flash.exe and the station under Wine
  # against emulated boards. Qt for Windows is built once into a cache (about 50 minutes on two
  # cores the first time, seconds after).
  bash scripts/build_qt_windows.sh
  qt_windows=$(bash scripts/build_qt_windows.sh --prefix)
  # OpenSSL for Windows (libssl and libcrypto only), then libmosquitto with TLS against it,
  # likewise cached (a few minutes the first time); the windows preset finds both in the cache
  # by itself.
  bash scripts/build_openssl_windows.sh
  bash scripts/build_mosquitto_windows.sh
  cmake --preset windows -DQN708_QT_WINDOWS_PREFIX="$qt_windows"
  cmake --build --preset windows
fi
cmake --preset "$preset"
cmake --build --preset "$preset"
# Tests open pseudo-terminals and run several boards at once; two jobs keep them fast
# without starving the emulated boards' timing.
ctest --preset "$preset" -j 2
if [ "$preset" = default ]; then
  ctest --preset windows -j 2
  # The fuzz targets (clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer),
  # each for 20 s over its seeds, two at a time (about 100 s for all); a crash, a leak or a
  # hang fails the run. A longer run by hand: bench/fuzz_long.sh.
  cmake --preset fuzz
  cmake --build --preset fuzz
  ctest --preset fuzz -j 2
fi
