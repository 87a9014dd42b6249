#!/usr/bin/env bash
# Builds the Debian package of the station and its tools for a station PC: installs what the
# build needs, builds the default preset (the binaries the test suite runs), and packs them
# with CPack into build/package/qn708-tool_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default
rm -rf build/package
cpack --config build/default/CPackConfig.cmake -B build/package
rm -rf build/package/_CPack_Packages
echo "Package: $(ls build/package/*.deb)"
