#!/usr/bin/env bash
# Installs the browser tests' one npm package (playwright-core, pinned by the lock file) into
# DEST/node_modules; the browser itself is Debian's chromium. Does nothing when DEST already
# holds exactly the locked versions.
#   scripts/install_browser_tests.sh DEST
set -euo pipefail
src="$(cd "$(dirname "$0")/../tests/line/web/browser" && pwd)"
dest="${1:?usage: install_browser_tests.sh DEST}"
mkdir -p "$dest"
if [ -d "$dest/node_modules" ] && cmp -s "$src/package-lock.json" "$dest/package-lock.json"; then
  exit 0
fi
if ! command -v npm >/dev/null; then
  # Debian ships npm apart from nodejs.
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends npm
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
npm ci --no-audit --no-fund --ignore-scripts
