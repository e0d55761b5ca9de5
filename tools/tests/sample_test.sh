#!/usr/bin/env bash
# tavrun --sample: it says what the filter did with the page (stored with
# 0 = black, so the filter reports photometric 1 and passes on 0), its TIFF
# and PBM outputs show the same picture, and that picture is the one the
# README shows (docs/sample.png).
# Usage: sample_test.sh TAVRUN IMAGE_TOOL SOURCE_ROOT WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 root=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$tavrun" --sample sample.tif > summary.txt
cat summary.txt
for expected in \
  'tavrun: built-in sample page -> sample.tif' \
  '  declared  ImageWidth = 2560, PhotometricInterpretation = 0 (0 is white), Compression = 1 (none)' \
  '            announced ImageWidth = 1200, PhotometricInterpretation = 1 (0 is black), Compression = 1 (none)' \
  '            reported  PhotometricInterpretation = 1, Compression = 1' \
  '            passed on ImageWidth = 1200, PhotometricInterpretation = 0 (0 is white), Compression = 1 (none)' \
  '  wrote     sample.tif: TIFF, 1 page, photometric 0 (0 is white), compression 1 (none)'; do
  grep -qxF -- "$expected" summary.txt || { echo "summary lacks: $expected"; exit 1; }
done
grep -qE '^            lines     800 run lists in 800 MSG_DATA chunks .* -> 800 packed lines of 150 bytes in 800 pieces$' summary.txt ||
  { echo "summary lacks the line counts"; exit 1; }

"$tavrun" --sample sample.pbm > /dev/null
"$image_tool" compare sample.pbm sample.tif --output-tags
pngtopnm "$root/docs/sample.png" > readme.pbm
"$image_tool" compare readme.pbm sample.pbm
