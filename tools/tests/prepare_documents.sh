#!/usr/bin/env bash
# Makes the inputs of the tavrun round trips in DIR: the rendered documents
# (scripts/make-test-documents), photometric-1 copies of them with every bit
# inverted, two pages in every compression libtiff writes for bilevel images,
# in the other fill order and in tiles, plain PBM (P1) with several images,
# and images whose lines are wider than one 32000-byte output piece.
# Usage: prepare_documents.sh DIR IMAGE_TOOL SOURCE_ROOT
set -euo pipefail
dir=$1 image_tool=$2 root=$3
rm -rf "$dir"
"$root/scripts/make-test-documents" "$dir"
cd "$dir"
for doc in manpage document; do
  for dpi in 200 300; do
    "$image_tool" invert "$doc-$dpi.tif" "$doc-$dpi-photometric1.tif"
  done
done

tiffcp -c none manpage-200.tif,0,1 pages-none.tif
for compression in packbits lzw zip g3 g3:2d g4; do
  tiffcp -c "$compression" manpage-200.tif,0,1 "pages-${compression/:/-}.tif"
done
tiffcp -f lsb2msb -c g4 manpage-200.tif,0,1 pages-g4-lsb.tif
tiffcp -f lsb2msb -c none manpage-200.tif,0,1 pages-none-lsb.tif
tiffcp -t -w 256 -l 256 -c g4 manpage-200.tif,0,1 pages-tiled.tif
"$image_tool" invert pages-lzw.tif pages-lzw-photometric1.tif

pamcut -top 300 -height 400 manpage-200.pbm | pnmtoplainpnm > plain.pbm
# Every other pixel black (a run list of 1.2 MB per line), all black, all
# white; widths that leave padding bits in the last byte.
{ pbmmake -gray 300001 3; pbmmake -black 256007 2; pbmmake -white 256000 1; } > wide.pbm
