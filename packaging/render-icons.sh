#!/usr/bin/env bash
# Renders the application icon (assets/hicolor/scalable) into the PNG sizes of the hicolor
# theme. The renderings are committed so that building needs no SVG tool; run this after
# changing the SVG (needs rsvg-convert, Debian package librsvg2-bin).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
id=io.github.nolv.Nolv
svg=$root/assets/hicolor/scalable/apps/$id.svg
for size in 16 22 24 32 48 64 128 256; do
  dir=$root/assets/hicolor/${size}x${size}/apps
  mkdir -p "$dir"
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$dir/$id.png"
done
