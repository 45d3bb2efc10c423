#!/usr/bin/env bash
# Draws the application icon in assets/icons/: a white bell on a rounded
# orange square. Writes app_icon_<size>.png for the sizes desktop trays ask for
# and app_icon.ico holding several of them. Needs ImageMagick's convert
# (scripts/install-deps.sh installs it). PNGs carry no time stamps, so
# re-running it gives the same files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/assets/icons"
work="$(mktemp -d -t vestrel-icons.XXXXXX)"
trap 'rm -rf "$work"' EXIT

png_opts=(-strip -define png:exclude-chunks=date,time,tIME)

# The master drawing, 256 x 256.
convert -size 256x256 xc:none \
    -fill '#e65100' -draw 'roundrectangle 8,8 247,247 52,52' \
    -fill white \
    -draw 'circle 128,46 128,34' \
    -draw "path 'M 128,52 C 86,52 70,90 70,128 L 70,166 L 50,190 L 206,190 L 186,166 L 186,128 C 186,90 170,52 128,52 Z'" \
    -draw 'circle 128,204 128,186' \
    -fill '#e65100' -draw 'rectangle 40,190 216,196' \
    "${png_opts[@]}" "$work/master.png"

mkdir -p "$out"
for size in 16 22 24 32 48 64 128 256; do
    convert "$work/master.png" -filter Lanczos -resize "${size}x${size}" \
        "${png_opts[@]}" "PNG32:$work/app_icon_$size.png"
done
for size in 16 22 24 32 48 64 128; do
    cp "$work/app_icon_$size.png" "$out/app_icon_$size.png"
done
convert "$work/app_icon_16.png" "$work/app_icon_24.png" "$work/app_icon_32.png" \
    "$work/app_icon_48.png" "$work/app_icon_64.png" "$work/app_icon_128.png" \
    "$work/app_icon_256.png" "$out/app_icon.ico"
ls -l "$out"
