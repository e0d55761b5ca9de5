#!/usr/bin/env bash
# CCITT lines go through tavrun as the decoder's runs, not as painted bits:
# a damaged G4 file (runs past the line's end, lines cut short) must come
# out with the very pixels that libtiff's own painting gives (tiffcp).
# Usage: damaged_like_libtiff.sh TAVRUN IMAGE_TOOL DOCUMENTS WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 docs=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$docs/pages-g4.tif" damaged.tif
for _ in $(seq 40); do printf '\336\255\276\357\022\064\126\170'; done |
  dd of=damaged.tif bs=1 seek=3000 conv=notrunc status=none
status=0
"$tavrun" damaged.tif out.tif 2> messages.txt || status=$?
[ "$status" -eq 6 ] || { echo "exit status $status, expected 6 (damaged input)"; cat messages.txt; exit 1; }
grep -q 'Line length mismatch' messages.txt || { echo "no line ran past its end"; cat messages.txt; exit 1; }
grep -q 'Premature EOL' messages.txt || { echo "no line was cut short"; cat messages.txt; exit 1; }
tiffcp -c none damaged.tif libtiff.tif 2>/dev/null
"$image_tool" compare libtiff.tif out.tif --output-tags
