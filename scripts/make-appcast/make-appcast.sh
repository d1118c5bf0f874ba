#!/usr/bin/env bash
# Writes appcast-linux.xml, the update feed, for a built package:
#   scripts/make-appcast/make-appcast.sh --package build/nolv_0.2.0_amd64.deb \
#       --url https://<update host>/nolv_0.2.0_amd64.deb --key-file <secret key file> \
#       [--version 0.2.0] [--notes-url https://<update host>/notes/0.2.0.html] [--output appcast-linux.xml]
# A .deb package gives its own version when --version is left out. A new signing key:
#   scripts/make-appcast/make-appcast.sh --generate-key --key-file <new file>
# prints the public key to set as NOLV_UPDATE_PUBLIC_KEY. Keep the key file out of the repository.
# The tool is built from this source tree (into $NOLV_BUILD_DIR or build/) unless
# NOLV_MAKE_APPCAST names a built one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tool=${NOLV_MAKE_APPCAST:-}
if [ -z "$tool" ]; then
  build=${NOLV_BUILD_DIR:-$root/build}
  if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    "$root/scripts/build.sh" >/dev/null
  fi
  cmake --build "$build" --target nolv-make-appcast >/dev/null
  tool=$build/scripts/make-appcast/nolv-make-appcast
fi

args=("$@")
package=
has_version=
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --package) package=${args[i + 1]:-} ;;
    --package=*) package=${args[i]#--package=} ;;
    --version|--version=*) has_version=1 ;;
  esac
done
if [ -z "$has_version" ] && [[ $package == *.deb ]] && command -v dpkg-deb >/dev/null; then
  args+=(--version "$(dpkg-deb -f "$package" Version)")
fi
exec "$tool" "${args[@]}"
