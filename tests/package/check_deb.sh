#!/usr/bin/env bash
# Builds the Debian package from a build tree (its executable already built) and checks it
# without installing it on this machine:
#   - control fields: name, version (the project's), the run-time packages Qt loads (not found
#     by dpkg-shlibdeps) and the linked libraries' packages (found by it);
#   - contents: the executable, the desktop entry, the metainfo, every icon size;
#   - lintian, when installed (tags below are the expected ones, each with its reason);
#   - the packaged program, unpacked into a temporary folder away from the source tree,
#     answers --version and starts its window (offscreen) with every QML module it loads;
#   - make-appcast reads the package's version from the package.
#   check_deb.sh <build dir> <version> <app id> <nolv-make-appcast> [1 when nolv-converter is built]
set -euo pipefail
build=$1 version=$2 id=$3 make_appcast=$4 converter=${5:-0}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$work/out/nolv_${version}_amd64.deb
[ -f "$deb" ] || { ls "$work/out" >&2; fail "no $deb"; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = nolv ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), the project's is $version"
depends=$(field Depends)
for p in qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-dialogs \
         qml6-module-qt-labs-folderlistmodel gstreamer1.0-plugins-good qt6-image-formats-plugins \
         libqt6svg6 xdg-utils libqt6core6 libqt6qml6 libpulse0 libgrpc++1.51; do
  [[ ", $depends," == *", $p"[\ ,]* ]] || fail "Depends lacks $p: $depends"
done

dpkg-deb --contents "$deb" | awk '{print $6}' > "$work/contents"
expected=(./usr/bin/nolv "./usr/share/applications/$id.desktop" "./usr/share/metainfo/$id.metainfo.xml"
  "./usr/share/icons/hicolor/scalable/apps/$id.svg" ./usr/share/doc/nolv/copyright
  ./usr/share/doc/nolv/changelog.gz)
[ "$converter" = 1 ] && expected+=(./usr/bin/nolv-converter)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for f in "${expected[@]}"; do grep -qxF "$f" "$work/contents" || fail "package lacks $f"; done
# Nothing outside /usr, and no build or source paths.
if grep -vE '^\./(usr/.*)?$' "$work/contents"; then fail "files outside /usr"; fi

if command -v lintian >/dev/null; then
  # Expected for this package:
  #   binary-without-manpage: nolv has no manual page; it is a desktop program.
  #   no-manual-page: the same, in newer lintian.
  #   initial-upload-closes-no-bugs: the changelog is written by the build, not a Debian upload.
  #   changelog-distribution-does-not-match-changes-file: no .changes file is made.
  #   extended-description-is-probably-too-short: three lines say what it does.
  lintian --tag-display-limit 0 --fail-on error,warning \
    --suppress-tags binary-without-manpage,no-manual-page,initial-upload-closes-no-bugs,changelog-distribution-does-not-match-changes-file,extended-description-is-probably-too-short \
    "$deb" || fail "lintian"
else
  echo "lintian is not installed: skipped"
fi

# The packaged program, away from the source and build trees.
mkdir -p "$work/root" "$work/home"
dpkg-deb -x "$deb" "$work/root"
cd "$work"
out=$("$work/root/usr/bin/nolv" --version)
[ "$out" = "nolv $version" ] || fail "--version printed '$out'"
# Started offscreen with no cloud configured it shows its first screen and keeps running; a
# QML module it cannot find ends it at once with "module ... is not installed".
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  QT_QPA_PLATFORM=offscreen QML_IMPORT_PATH= QML2_IMPORT_PATH= \
  timeout 15 "$work/root/usr/bin/nolv" > "$work/run.log" 2>&1 && rc=0 || rc=$?
if [ "$rc" -ne 124 ] || grep -qiE 'is not installed|failed to load|QQmlApplicationEngine failed|module .* not found' "$work/run.log"; then
  cat "$work/run.log" >&2
  fail "the packaged program did not start (exit $rc)"
fi

"$make_appcast" --generate-key --key-file "$work/update.key" > /dev/null
NOLV_MAKE_APPCAST=$make_appcast "$root/scripts/make-appcast/make-appcast.sh" --package "$deb" \
  --url "https://updates.invalid/$(basename "$deb")" --key-file "$work/update.key" \
  --output "$work/appcast-linux.xml" > /dev/null
grep -qF "<sparkle:version>$version</sparkle:version>" "$work/appcast-linux.xml" \
  && grep -qF "length=\"$(stat -c %s "$deb")\"" "$work/appcast-linux.xml" \
  || { cat "$work/appcast-linux.xml" >&2; fail "the feed does not carry the package's version $version and size"; }
echo "package: ok"
