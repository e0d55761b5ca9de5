#!/usr/bin/env bash
# The TIFF output keeps the input's resolution and unit, Orientation,
# ImageDescription, DocumentName, PageName, page numbers, Make, Model,
# DateTime, Artist, Copyright, HostComputer, XPosition and YPosition, and is
# compressed as -c says, pixel for pixel the input in every codec.
# Usage: metadata.sh TAVRUN IMAGE_TOOL DOCUMENTS-DIR WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 docs=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# Two pages with tags of their own: stored rotated, in centimetres, named.
cp "$docs/pages-g4.tif" tagged.tif
tiffset -d 0 -s 274 6 tagged.tif
tiffset -d 0 -s 270 'a scan, stored rotated' tagged.tif
tiffset -d 0 -s 269 'the manual' tagged.tif
tiffset -d 0 -s 285 'cover' tagged.tif
tiffset -d 0 -s 296 3 tagged.tif
tiffset -d 0 -s 282 78.75 tagged.tif
tiffset -d 0 -s 283 39.375 tagged.tif
tiffset -d 0 -s 297 4 9 tagged.tif
# Who made it, when and where on the sheet, as tiffcp keeps them.
tiffset -d 0 -s 271 'Scanner Maker' tagged.tif
tiffset -d 0 -s 272 'Model 9' tagged.tif
tiffset -d 0 -s 306 '2026:12:24 10:30:00' tagged.tif
tiffset -d 0 -s 315 'A. Person' tagged.tif
tiffset -d 0 -s 33432 'public domain' tagged.tif
tiffset -d 0 -s 316 'scanhost' tagged.tif
tiffset -d 0 -s 286 1.5 tagged.tif
tiffset -d 0 -s 287 2.25 tagged.tif
tiffset -d 1 -s 271 'Other Maker' tagged.tif
tiffset -d 1 -s 274 8 tagged.tif
tiffset -d 1 -s 285 'page two' tagged.tif
tiffset -d 1 -s 297 5 9 tagged.tif
# The tags without the compression, which -c chooses.
tags() { "$image_tool" tags "$1" | sed 's/ compression [0-9]*$//'; }
tags tagged.tif > want.txt
grep -q "orientation 6 description 'a scan, stored rotated'" want.txt || { echo "tiffset did not set the tags"; exit 1; }
grep -q "make 'Scanner Maker' model 'Model 9' date-time '2026:12:24 10:30:00' artist 'A. Person' copyright 'public domain' host 'scanhost' x-position 1.500000 y-position 2.250000" want.txt ||
  { echo "tiffset did not set the further tags: $(head -1 want.txt)"; exit 1; }

failures=0
for codec in none:1 g3:3 g4:4 lzw:5 packbits:32773 zip:8; do
  name=${codec%:*} number=${codec#*:}
  "$tavrun" -c "$name" tagged.tif "out-$name.tif"
  tags "out-$name.tif" > got.txt
  if ! diff -u want.txt got.txt; then
    echo "FAIL -c $name: tags differ"
    failures=$((failures + 1))
  elif [ "$("$image_tool" tags "out-$name.tif" | grep -c " compression $number\$")" -ne 2 ]; then
    echo "FAIL -c $name: not compression $number"
    failures=$((failures + 1))
  elif ! "$image_tool" compare tagged.tif "out-$name.tif"; then
    failures=$((failures + 1))
  fi
done
# Pages without numbers (image_tool invert writes none) are numbered by their place in the input.
"$tavrun" "$docs/pages-lzw-photometric1.tif" plain.tif
[ "$("$image_tool" tags plain.tif | sed -E 's/.*page-number ([^ ]*) .*/\1/' | tr '\n' ' ')" = "0/2 1/2 " ] || { echo "FAIL page numbers of plain.tif"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || { echo "$failures metadata cases failed"; exit 1; }
