#!/usr/bin/env bash
# Builds nolv's Debian package, nolv_<version>_amd64.deb, into the build directory (build/ or
# $NOLV_BUILD_DIR) and prints its path. Installs the build dependencies first.
# The build is the usual optimised one with line tables (-O2 -g); the packaged executable is
# stripped.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NOLV_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" >&2
# The executables the package installs (cmake/Install.cmake). A new build folder is made
# without the tests, whose tools setup.sh installs only with --tests.
configure=()
[ -f "$build/CMakeCache.txt" ] || configure=(-DNOLV_BUILD_TESTS=OFF -DNOLV_BUILD_BENCH=OFF)
NOLV_BUILD_DIR=$build NOLV_BUILD_TARGETS=nolv "$root/scripts/build.sh" "${configure[@]}" >&2
if cmake --build "$build" --target help 2>/dev/null | grep '^nolv-converter:' >/dev/null; then
  cmake --build "$build" --target nolv-converter >&2
fi
(cd "$build" && cpack -G DEB >&2)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
echo "$build/nolv_${version}_amd64.deb"
