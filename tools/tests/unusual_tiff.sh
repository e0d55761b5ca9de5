#!/usr/bin/env bash
# Valid or repairable TIFF that is out of the ordinary: tiles much larger
# than the page (limited by their bytes, not by the page), a strip whose
# byte count runs past the end of the file (what the file holds is
# decoded), and a chain of pages that loops back (each page once, with a
# warning as tiffinfo gives).
# Usage: unusual_tiff.sh TAVRUN IMAGE_TOOL DOCUMENTS-DIR WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 docs=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL $*"; sed 's/^/  stderr: /' stderr.txt; failures=$((failures + 1)); }

# Little-endian numbers read from and written into a file.
number() { od -An -t"u$2" -j "$1" -N "$2" "$3" | tr -d ' '; }
le32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 24 & 255)))"; }
put32() { le32 "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# entry FILE IFD TAG: the offset of TAG's entry in the directory at IFD.
entry() {
  local count i
  count=$(number "$2" 2 "$1")
  for ((i = 0; i < count; ++i)); do
    [ "$(number $(($2 + 2 + 12 * i)) 2 "$1")" -ne "$3" ] || { echo $(($2 + 2 + 12 * i)); return; }
  done
  return 1
}
# converted NAME INPUT EXPECTED STATUS MESSAGE: exit STATUS, standard error
# exactly MESSAGE (may be empty), and EXPECTED's pixels.
converted() {
  local status=0
  "$tavrun" "$2" out.tif 2> stderr.txt || status=$?
  if [ "$status" -ne "$4" ] || [ "$(cat stderr.txt)" != "$5" ]; then
    fail "$1: exit status $status, expected $4"
  elif "$image_tool" compare "$3" out.tif --output-tags > compare.txt 2>&1; then
    echo "ok   $1: $(cat compare.txt) $(cat stderr.txt)"
  else
    fail "$1: $(cat compare.txt)"
  fi
}

tiffcp -c none "$docs/manpage-300.tif,0" page.tif
# 4096 x 4096 tiles (2 MiB each) on a 2479 x 3508 page.
tiffcp -t -w 4096 -l 4096 -c g4 page.tif big-tiles.tif
converted big-tiles big-tiles.tif page.tif 0 ""

# A G4 strip whose StripByteCounts says 4 times the bytes the file holds.
tiffcp -c g4 -r 3508 page.tif count.tif
ifd=$(number 4 4 count.tif)
at=$(entry count.tif "$ifd" 279)
put32 count.tif $((at + 8)) $(($(number $((at + 8)) 4 count.tif) * 4))
converted byte-count-past-end count.tif page.tif 0 ""

# Two pages, the second pointing back to the first.
tiffcp -c g4 "$docs/manpage-200.tif,0,1" loop.tif
first=$(number 4 4 loop.tif)
second=$(number $((first + 2 + 12 * $(number "$first" 2 loop.tif))) 4 loop.tif)
put32 loop.tif $((second + 2 + 12 * $(number "$second" 2 loop.tif))) "$first"
tiffcp -c none "$docs/manpage-200.tif,0,1" two.tif
converted loop loop.tif two.tif 0 \
  "tavrun: loop.tif: warning: the chain of pages loops back to an earlier page after page 2; each page is converted once"

# One strip of finer detail than the run lists kept for a strip (16.8
# million changes): its last lines are painted by libtiff and scanned.
pbmmake -gray 4100 4100 > fine.pbm
pnmtotiff -g4 < fine.pbm > fine-strips.tif 2> /dev/null
tiffcp -c g4 -r 4100 fine-strips.tif fine.tif
converted fine-detail fine.tif fine.pbm 0 ""

[ "$failures" -eq 0 ] || { echo "$failures unusual TIFF cases failed"; exit 1; }
