#!/usr/bin/env bash
# Installs what the build needs, builds the station, qn708-flash and the board emulator, and
# starts the station. With no USB serial adapter plugged in (no /dev/ttyUSB*), it starts the
# station on emulated boards instead, so the whole tool can be tried without hardware.
# "--demo" always uses emulated boards.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default --target qn708-tool qn708-station-demo qn708-flash qn708-bootsim

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: start the station from a desktop session, or under Xvfb:" >&2
  echo "  Xvfb :99 & DISPLAY=:99 scripts/run.sh" >&2
  exit 1
fi

top=$(pwd)
if [ "${1:-}" = "--demo" ] || ! compgen -G "/dev/ttyUSB*" >/dev/null; then
  echo "No USB serial adapter in use here: starting the station on emulated boards."
  # The demo keeps its config.json, Logs and demo image out of the source tree.
  mkdir -p build/demo-station
  cd build/demo-station
  exec "$top/build/default/src/demo/qn708-station-demo"
fi
# The station reads icon/veltaro.ico from its working directory when run from the build tree.
exec "$top/build/default/src/app/qn708-tool"
