#!/usr/bin/env bash
# Installs what nolv needs on Debian 12. Idempotent.
#   scripts/setup.sh           # to build and run nolv (no Java, no Node.js, no emulator)
#   scripts/setup.sh --tests   # and the tests' tools: the Firebase emulators (Java, Google's
#                              # Firestore emulator, Node.js, firebase-tools), Xvfb, speech,
#                              # sanitizers, the package checks; also what NOLV_BACKEND=emulators needs
# Runs apt-get through sudo when not root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

tests=false
case ${1:-} in
  "") ;;
  --tests) tests=true ;;
  *) echo "usage: setup.sh [--tests]" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config curl ca-certificates git ccache
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtqml qml6-module-qtqml-models
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  qml6-module-qtqml-workerscript
  qt6-websockets-dev qt6-httpserver-dev qt6-multimedia-dev qml6-module-qtmultimedia
  qt6-image-formats-plugins libqt6svg6 qt6-wayland libqt6sql6-sqlite
  qcoro-qt6-dev qtkeychain-qt6-dev nlohmann-json3-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libpulse-dev libsodium-dev libmp3lame-dev libmpg123-dev libxcb1-dev
  pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gnome-keyring dbus dbus-x11 xdg-utils
)
test_packages=(
  openjdk-17-jre-headless nodejs npm
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev
  espeak-ng sox xvfb xauth
  at-spi2-core python3-pyatspi x11-apps openbox xdotool imagemagick
  qt6-declarative-dev-tools desktop-file-utils appstream lintian
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
)
$tests && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  # Node.js and Java may come from elsewhere on the machine; ask apt only when they are absent.
  case $p in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
    openjdk-17-jre-headless) command -v java >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if $tests; then
  # Google's Firestore emulator ships as the Debian package google-cloud-cli-firestore-emulator.
  if ! dpkg-query -W -f='${Status}' google-cloud-cli-firestore-emulator 2>/dev/null | grep -q 'install ok installed' \
     && ! ls /usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/*.jar >/dev/null 2>&1; then
    echo "setup: the Firestore emulator (package google-cloud-cli-firestore-emulator) is missing;" >&2
    echo "setup: install it from Google Cloud SDK's apt repository (README, \"The Firestore emulator\")" >&2
    echo "setup: to run the tests and NOLV_BACKEND=emulators." >&2
    exit 1
  fi

  # firebase-tools (Auth and Storage emulators), pinned in scripts/emulators/package.json.
  if [ ! -f "$here/emulators/node_modules/firebase-tools/package.json" ] || \
     [ "$(node -p "require('$here/emulators/node_modules/firebase-tools/package.json').version")" != \
       "$(node -p "require('$here/emulators/package.json').dependencies['firebase-tools']")" ]; then
    echo "setup: installing firebase-tools"
    (cd "$here/emulators" && npm install --no-audit --no-fund --omit=dev --no-package-lock)
  fi
fi
echo "setup: done"
