#!/usr/bin/env bash
# Makes the small pictures the image intake tests read. Run once by hand; the
# results are committed and the tests never run this script.
# Needs ImageMagick (imagemagick), cwebp and img2webp (webp) and exiftool
# (libimage-exiftool-perl).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# PNG: 8-bit grey, a palette with a transparent entry, 16 bits a channel, RGBA.
png() { local out=$1; shift; convert "$@" -strip "$out"; }
png grey.png -size 16x16 xc:'#808080' -define png:color-type=0 -define png:bit-depth=8
png PNG8:palette_trns.png -size 16x16 xc:red -size 16x16 xc:none +append
png PNG48:rgb16.png -size 16x16 xc:'#123456789abc' -depth 16
png PNG32:rgba.png -size 16x32 xc:blue -size 16x32 xc:none +append

# JPEG: colour, CMYK (Adobe, inverted inks), progressive, and a 48 × 32
# picture of four quadrants (red, green / blue, yellow) tagged to be turned a
# quarter clockwise for display.
jpeg() { local out=$1; shift; convert "$@" -quality 100 -sampling-factor 1x1 -strip "$out"; }
jpeg colour.jpg -size 16x16 xc:'#ff8000'
jpeg cmyk.jpg -size 16x16 xc:red -colorspace CMYK
jpeg progressive.jpg -size 32x32 gradient:red-blue -interlace JPEG
convert -size 24x16 xc:red -size 24x16 xc:lime +append "$tmp/top.png"
convert -size 24x16 xc:blue -size 24x16 xc:yellow +append "$tmp/bottom.png"
jpeg orient6.jpg "$tmp/top.png" "$tmp/bottom.png" -append
exiftool -q -overwrite_original -n -Orientation=6 orient6.jpg

# WebP: a still picture with transparency, and a two-frame animation.
cwebp -quiet -lossless rgba.png -o still.webp
convert -size 8x8 xc:red "$tmp/a.png"
convert -size 8x8 xc:blue "$tmp/b.png"
img2webp -loop 0 "$tmp/a.png" "$tmp/b.png" -o animated.webp
