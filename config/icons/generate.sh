#!/usr/bin/env bash
# Renders the program's pictures from the two drawings beside this script:
#   logo.svg -> ui/public/pulsaran_logo.jpg (baseline JPEG, 1024 x 1024; the page's logo)
#   icon.svg -> 32x32.png, 128x128.png, 128x128@2x.png, icon.ico (48, 32, 16; 32-bit images)
#               and icon-48.rgba, the 48 px image of icon.ico as raw RGBA, the default window icon.
# The outputs are committed; run this again only after changing a drawing.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Cairo writes no timestamps, so the PNGs come out byte for byte the same on every run.
rsvg-convert -w 1024 -h 1024 "$here/logo.svg" -o "$tmp/logo.png"
convert "$tmp/logo.png" -background '#06030d' -alpha remove -alpha off -strip \
  -interlace none -sampling-factor 4:2:0 -quality 90 "jpeg:$root/ui/public/pulsaran_logo.jpg"

rsvg-convert -w 32 -h 32 "$here/icon.svg" -o "$here/32x32.png"
rsvg-convert -w 128 -h 128 "$here/icon.svg" -o "$here/128x128.png"
rsvg-convert -w 256 -h 256 "$here/icon.svg" -o "$here/128x128@2x.png"

# Each size is drawn from the vector, not scaled down from a bigger bitmap, so small sizes stay crisp.
for s in 48 16; do rsvg-convert -w $s -h $s "$here/icon.svg" -o "$tmp/$s.png"; done
convert "$tmp/48.png" "$here/32x32.png" "$tmp/16.png" "ico:$here/icon.ico"

# The window icon is read back out of the .ico so that both are the same pixels.
convert "ico:$here/icon.ico[0]" -depth 8 "rgba:$here/icon-48.rgba"
