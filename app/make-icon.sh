#!/usr/bin/env bash
# Draws the client's icon (app/brevane-icon.png, 1024x1024, 8-bit RGBA) with
# ImageMagick 6. Run by hand when the picture changes; the PNG is committed.
set -euo pipefail
cd "$(dirname "$0")"
convert-im6 -size 1024x1024 xc:none \
  \( -size 1024x1024 gradient:'#3a7bfd-#12b8a6' \) \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 40,40 984,984 220,220' \) \
  -delete 0 -compose DstIn -composite \
  -compose Over -fill none -stroke white -strokewidth 70 -draw 'circle 512,512 512,250' \
  -stroke none -fill '#ffb547' -draw 'circle 512,512 512,420' \
  -define png:color-type=6 -depth 8 PNG32:brevane-icon.png
