#!/usr/bin/env bash
# Builds the Debian packages of the station and its tools and of the line server: installs what the
# build needs, builds the default preset (the binaries the test suite runs), and packs them
# with CPack into build/package/qn708-tool_<version>_<arch>.deb (the station PC's) and
# build/package/qn708-line_<version>_<arch>.deb (the line server's, for the plant's server).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default
rm -rf build/package
cpack --config build/default/CPackConfig.cmake -B build/package
rm -rf build/package/_CPack_Packages
echo "Packages: $(ls build/package/*.deb)"
