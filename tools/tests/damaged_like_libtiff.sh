#!/usr/bin/env bash
# Damaged CCITT files come out of tavrun with the very pixels that libtiff's
# own tools write (tiffcp; with -i where tiffcp would give up on a strip):
# damage on the first, a middle and the last page, in strips and in tiles,
# G3 and G4. tavrun goes through the decoder's runs, strip by strip; a strip
# whose decoding stops early is white from there on, and the run always
# ends with the output written and exit status 6, whatever the decoder
# reported on the last page.
# Usage: damaged_like_libtiff.sh TAVRUN IMAGE_TOOL DOCUMENTS WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 docs=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL $*"; head -5 messages.txt | sed 's/^/  stderr: /'; failures=$((failures + 1)); }

# 320 bytes of noise written at OFFSET of FILE.
noise() { for _ in $(seq 40); do printf '\336\255\276\357\022\064\126\170'; done | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# damage FILE PAGE: noise a third into the page's first strip or tile.
damage() {
  local offset count
  read -r offset count < <("$image_tool" strip "$1" "$2")
  noise "$1" $((offset + count / 3))
}

# Two pages damaged early in the first strip: lines run past their end and are cut short.
cp "$docs/pages-g4.tif" early.tif
noise early.tif 3000
tiffcp -c g4 "$docs/manpage-300.tif,0,1,2" g4.tif
tiffcp -c g3 "$docs/manpage-300.tif,0,1,2" g3.tif
tiffcp -c g3:2d "$docs/manpage-300.tif,0,1,2" g3-2d.tif
tiffcp -t -w 512 -l 512 -c g4 "$docs/manpage-300.tif,0,1,2" tiled.tif

# name      source   damaged page (from 0; - for none)   what must be seen on standard error
while read -r name source page pattern; do
  [ -n "$name" ] || continue
  input=$name.tif
  if [ "$page" = - ]; then cp "$source" "$input"; else cp "$source" "$input" && damage "$input" "$page"; fi
  status=0
  "$tavrun" "$input" out.tif 2> messages.txt || status=$?
  if [ "$status" -ne 6 ] || [ ! -s out.tif ]; then fail "$name: exit status $status, expected 6 and the output"; continue; fi
  if ! grep -Eq "$pattern" messages.txt; then fail "$name: no report matching '$pattern'"; continue; fi
  tiffcp -i -s -c none "$input" libtiff.tif 2> /dev/null
  if "$image_tool" compare libtiff.tif out.tif --output-tags > compare.txt 2>&1; then
    echo "ok   $name: $(cat compare.txt)"
  else
    fail "$name: $(cat compare.txt)"
  fi
  rm -f out.tif
done <<'CASES'
two-pages    early.tif  -  Line length mismatch
g4-first     g4.tif     0  page 1, lines [0-9]+-3508: left white: the strip's coded data ends early
g4-middle    g4.tif     1  page 2, line
g4-last      g4.tif     2  page 3, line
g3-last      g3.tif     2  page 3, line
g3-2d-middle g3-2d.tif  1  page 2, line
tiled-last   tiled.tif  2  page 3, lines [0-9-]+: tile at pixel [0-9]+: damaged data
CASES

# The early damage shows both ways a line goes wrong.
"$tavrun" two-pages.tif out.tif 2> messages.txt || true
grep -q 'Line length mismatch' messages.txt || fail "early: no line ran past its end"
grep -Eq 'Premature EOL|Bad code word' messages.txt || fail "early: no line was cut short"

[ "$failures" -eq 0 ] || { echo "$failures damaged cases failed"; exit 1; }
