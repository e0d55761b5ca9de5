#!/usr/bin/env bash
# Pages stored turned or mirrored (Orientation 2 to 8): PBM output stands
# upright, as tifftopnm -byrow turns it, or keeps the stored order with
# --stored-order; run-list text says the order its rows are in, and still
# reads back. A width and height that differ and are not multiples of 8
# catch a swapped or misplaced pixel.
# Usage: orientation.sh TAVRUN IMAGE_TOOL DOCUMENTS-DIR WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 docs=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

tiffcp "$docs/manpage-200.tif,0" page.tif
tifftopnm page.tif 2> /dev/null | pamcut -left 100 -top 200 -width 301 -height 203 > stored.pbm
"$tavrun" stored.pbm stored.tif
for orientation in 1 2 3 4 5 6 7 8; do
  cp stored.tif "turned-$orientation.tif"
  tiffset -s 274 "$orientation" "turned-$orientation.tif"
  tifftopnm -byrow "turned-$orientation.tif" > want.pbm 2> /dev/null
  "$tavrun" "turned-$orientation.tif" upright.pbm
  "$tavrun" --stored-order "turned-$orientation.tif" as-stored.pbm
  "$tavrun" "turned-$orientation.tif" rows.runs
  if ! "$image_tool" compare want.pbm upright.pbm > /dev/null; then
    fail "Orientation $orientation: PBM not upright"
  elif ! cmp -s stored.pbm as-stored.pbm; then
    fail "Orientation $orientation: --stored-order changed the rows"
  elif [ "$orientation" -ne 1 ] && ! grep -q "^# rows in stored order, Orientation $orientation: row 0 " rows.runs; then
    fail "Orientation $orientation: the run lists do not say their order"
  elif [ "$orientation" -eq 1 ] && grep -q '^# rows' rows.runs; then
    fail "Orientation 1: the run lists say their order though it is upright"
  elif ! "$tavrun" rows.runs back.pbm || ! cmp -s stored.pbm back.pbm; then
    fail "Orientation $orientation: the run lists do not read back"
  else
    echo "ok   Orientation $orientation: $(head -c 11 upright.pbm | tr '\n' ' ')"
  fi
done
[ "$failures" -eq 0 ] || { echo "$failures orientation cases failed"; exit 1; }
