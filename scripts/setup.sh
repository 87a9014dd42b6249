#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: packages already present are left alone. Runs as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev qt6-translations-l10n
  libboost-dev libspdlog-dev libfmt-dev nlohmann-json3-dev libcli11-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  lrzsz socat
  xvfb xauth x11-apps imagemagick fonts-wqy-microhei fonts-dejavu-core
  clang-format clang libclang-rt-dev
  dpkg-dev file man-db desktop-file-utils
  g++-mingw-w64-x86-64-posix wine wine64 googletest zip unzip
  perl xdotool fonts-wine nsis
  mosquitto mosquitto-clients libmosquitto-dev postgresql libpq-dev chromium nodejs openssl
  prometheus
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
