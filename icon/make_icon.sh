#!/bin/sh
# Draws the station's window icon, a yellow arrow loading firmware into a chip on a teal
# tile, and packs it at 16, 32, 48 and 256 pixels into veltaro.ico. The same drawing, as PNG
# files in the hicolor theme's layout, is the desktop entry's icon (hicolor/NxN/apps).
# Needs ImageMagick 6 (/usr/bin/convert; a different "convert" may come first on PATH).
set -eu
cd "$(dirname "$0")"
convert=${CONVERT:-/usr/bin/convert}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pins=""
for y in 126 154 182 210; do
    pins="$pins line 50,$y 74,$y line 182,$y 206,$y"
done

"$convert" -size 256x256 xc:none \
    -fill '#0f6b78' -draw 'roundrectangle 6,6 249,249 44,44' \
    -stroke '#e8f4f6' -strokewidth 10 -draw "$pins" \
    -stroke none -fill '#e8f4f6' -draw 'roundrectangle 70,110 186,226 14,14' \
    -fill '#0f6b78' -draw 'roundrectangle 92,132 164,204 6,6' \
    -fill '#ffc83d' -draw 'polygon 108,18 148,18 148,70 176,70 128,122 80,70 108,70' \
    -depth 8 -define png:color-type=6 "$work/256.png"
for size in 16 32 48 64 128; do
    "$convert" "$work/256.png" -resize "${size}x${size}" -define png:color-type=6 "$work/$size.png"
done
"$convert" "$work/16.png" "$work/32.png" "$work/48.png" "$work/256.png" veltaro.ico

# Without time stamps, so an unchanged drawing gives unchanged files.
for size in 16 32 48 64 128 256; do
    mkdir -p "hicolor/${size}x${size}/apps"
    "$convert" "$work/$size.png" -define png:color-type=6 -define png:exclude-chunks=date,time \
        "hicolor/${size}x${size}/apps/qn708-tool.png"
done
