#!/usr/bin/env bash
# Damaged TIFF input, made here from the rendered documents: by default tavrun
# writes every page it can, reports each damaged line or skipped page once on
# standard error (file, page, line, reason) and exits with 6; the undamaged
# pages come out pixel for pixel. With --strict the same inputs give exit
# status 1 and no output.
# Usage: damaged_input.sh TAVRUN IMAGE_TOOL DOCUMENTS-DIR WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 docs=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# 20 pages; page 1's strip overwritten in its middle.
tiffcp "$docs/manpage-200.tif" "$docs/document-200.tif" "$docs/manpage-200.tif,0,1" twenty.tif
read -r offset count < <("$image_tool" strip twenty.tif 0)
cp twenty.tif damaged-strip.tif
printf '\377\377\377\377\377\377' | dd of=damaged-strip.tif bs=1 seek=$((offset + count / 2)) conv=notrunc status=none
# Cut in the middle of page 10's data: page 10's directory, written after
# it, is lost with the rest.
read -r offset count < <("$image_tool" strip twenty.tif 9)
head -c $((offset + count / 2)) twenty.tif > truncated.tif
# Ghostscript writes each directory before its page's data: cut in page 10's
# strip, that page is there but none of its lines can be read.
read -r offset count < <("$image_tool" strip "$docs/manpage-200.tif" 9)
head -c $((offset + count / 2)) "$docs/manpage-200.tif" > cut-in-strip.tif
# Tiles: the first tile of page 1 overwritten.
read -r offset count < <("$image_tool" strip "$docs/pages-tiled.tif" 0)
cp "$docs/pages-tiled.tif" damaged-tile.tif
for _ in $(seq 8); do printf '\336\255\276\357\022\064\126\170'; done |
  dd of=damaged-tile.tif bs=1 seek=$((offset + count / 2)) conv=notrunc status=none
# 22 pages, page 21 greyscale.
pgmmake 0.5 1653 100 | pamtotiff > grey.tif 2>/dev/null
tiffcp twenty.tif grey.tif "$docs/manpage-200.tif,2" grey-page-21.tif

# pages FILE FIRST LAST OUT: pages FIRST to LAST (from 1) of FILE as OUT.
pages() {
  local list="$1"
  for ((p = $2 - 1; p < $3; ++p)); do list+=",$p"; done
  tiffcp -s -c none "$list" "$4"
}

failures=0
fail() { echo "FAIL $1"; sed 's/^/  stderr: /' stderr.txt; failures=$((failures + 1)); }

# case NAME INPUT REPORT-PATTERN: the lenient run; REPORT-PATTERN must match
# every line on standard error.
case_lenient() {
  local name=$1 input=$2 pattern=$3 status=0
  "$tavrun" "$input" out.tif 2> stderr.txt || status=$?
  if [ "$status" -ne 6 ]; then fail "$name: exit status $status, expected 6"; return; fi
  if [ ! -s stderr.txt ] || grep -Evq "^tavrun: $pattern\$" stderr.txt; then
    fail "$name: reports do not all match '$pattern'"
    return
  fi
  # No line is reported twice.
  if sed -nE 's/.*page ([0-9]+), lines? ([0-9]+)(-([0-9]+))?:.*/\1 \2 \4/p' stderr.txt |
      awk '{ last = $3 == "" ? $2 : $3; for (l = $2; l <= last; ++l) if (seen[$1 " " l]++) exit 1 }'; then :; else
    fail "$name: a line reported twice"
    return
  fi
  echo "ok   $name: $(tr '\n' ' ' < stderr.txt)"
}

case_strict() {
  local name=$1 input=$2 status=0
  "$tavrun" --strict "$input" strict.tif 2> stderr.txt || status=$?
  if [ "$status" -ne 1 ] || [ -e strict.tif ] || [ "$(wc -l < stderr.txt)" -ne 1 ]; then
    fail "$name --strict: exit status $status, expected 1, one message and no output"
  else
    echo "ok   $name --strict: $(cat stderr.txt)"
  fi
}

case_lenient damaged-strip damaged-strip.tif 'damaged-strip.tif: page 1, lines? [0-9-]+: damaged data: .*'
pages out.tif 2 20 got.tif && pages twenty.tif 2 20 want.tif
"$image_tool" compare want.tif got.tif || failures=$((failures + 1))
[ "$("$image_tool" pages out.tif)" -eq 20 ] || fail "damaged-strip: not 20 pages"
case_strict damaged-strip damaged-strip.tif

case_lenient truncated truncated.tif 'truncated.tif: page 10 and any after it cannot be read: .*'
pages twenty.tif 1 9 want.tif
"$image_tool" compare want.tif out.tif || failures=$((failures + 1))
case_strict truncated truncated.tif

# A strip cut short by the end of the file: what the file holds of it is
# decoded (line 833 is where its data ends), the lines after it are white,
# one report each.
case_lenient cut-in-strip cut-in-strip.tif 'cut-in-strip.tif: page 10, (line 833: damaged data: Premature EOF at line 832 of strip 0.*|lines 834-2339: left white: .*)'
[ "$(wc -l < stderr.txt)" -eq 2 ] || fail "cut-in-strip: not two reports"
pages cut-in-strip.tif 1 9 want.tif && pages out.tif 1 9 got.tif
"$image_tool" compare want.tif got.tif || failures=$((failures + 1))
pages out.tif 10 10 got.tif && tifftopnm got.tif 2> /dev/null > got.pbm
tiffcp "$docs/manpage-200.tif,9" page10.tif && tifftopnm page10.tif 2> /dev/null | pamcut -top 0 -height 832 > want.pbm
pamcut -top 0 -height 832 got.pbm > got-top.pbm
"$image_tool" compare want.pbm got-top.pbm || failures=$((failures + 1))
pbmmake -white 1653 1506 > white.pbm && pamcut -top 833 got.pbm > got-rest.pbm
"$image_tool" compare white.pbm got-rest.pbm || failures=$((failures + 1))

case_lenient damaged-tile damaged-tile.tif 'damaged-tile.tif: page 1, lines? [0-9-]+: tile at pixel 0: damaged data: .*'
pages out.tif 2 2 got.tif && pages "$docs/pages-tiled.tif" 2 2 want.tif
"$image_tool" compare want.tif got.tif || failures=$((failures + 1))

case_lenient grey-page-21 grey-page-21.tif 'grey-page-21.tif: page 21 skipped: not bilevel \(8 bits per sample, and line 1 has grey 128 at pixel 0\)'
tiffcp -c none twenty.tif "$docs/manpage-200.tif,2" want.tif
"$image_tool" compare want.tif out.tif || failures=$((failures + 1))
case_strict grey-page-21 grey-page-21.tif

# A page that cannot be converted at all is no output: exit status 1.
status=0
"$tavrun" grey.tif none.tif 2> stderr.txt || status=$?
if [ "$status" -ne 1 ] || [ -e none.tif ] || ! grep -q '^tavrun: grey.tif: no page could be converted$' stderr.txt; then
  fail "nothing-convertible: exit status $status, expected 1 and no output"
else
  echo "ok   nothing-convertible: $(tr '\n' ' ' < stderr.txt)"
fi

# -q: the same output and exit status, no reports.
status=0
"$tavrun" -q grey-page-21.tif quiet.tif 2> stderr.txt || status=$?
if [ "$status" -ne 6 ] || [ -s stderr.txt ]; then fail "quiet: exit status $status, expected 6 and nothing on standard error"; fi
"$image_tool" compare want.tif quiet.tif || failures=$((failures + 1))

[ "$failures" -eq 0 ] || { echo "$failures damaged-input cases failed"; exit 1; }
