#!/usr/bin/env bash
# Builds (Release) into build/ and makes the Debian package
# build/dist/diagsnap_<version>_<arch>.deb; prints its path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD_TYPE=Release "$root/scripts/build.sh"
cd "$root/build"
cpack -G DEB >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' CMakeCache.txt)
ls "$root/build/dist/diagsnap_${version}_"*.deb
