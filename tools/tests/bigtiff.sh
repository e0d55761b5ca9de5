#!/usr/bin/env bash
# BigTIFF output: with -8 from the start, and by itself once a page could
# take a classic file past its limit. Writing 4 GiB is too slow and big for
# the suite, so the limit is lowered (TAVRUN_TEST_CLASSIC_TIFF_LIMIT) and
# the switch seen on the eight pages of the PDF: before the first page, and
# after some pages have been written classic and must be copied over
# (uncompressed, G3 and G4 with their codec options). Every output must
# hold the input's pixels and tags; -a keeps the existing file's kind and
# refuses to take a classic file past its limit.
# Usage: bigtiff.sh TAVRUN IMAGE_TOOL DOCUMENTS-DIR WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 docs=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
input=$docs/document-200.tif  # 8 pages of 1653 x 2339 pixels, 483 KB each uncompressed
kind() { case "$(od -An -tu1 -j2 -N1 "$1" | tr -d ' ')" in 42) echo classic ;; 43) echo bigtiff ;; *) echo "not TIFF" ;; esac; }
tags() { "$image_tool" tags "$1" | sed 's/ compression [0-9]*$//'; }
tags "$input" > want-tags.txt

# name|limit (empty: none)|tavrun's options|the kind expected
while IFS='|' read -r name limit options want; do
  [ -n "$name" ] || continue
  out=${name// /-}.tif
  status=0
  TAVRUN_TEST_CLASSIC_TIFF_LIMIT=$limit "$tavrun" $options "$input" "$out" 2> stderr.txt || status=$?
  if [ "$status" -ne 0 ]; then
    fail "$name: exit status $status: $(cat stderr.txt)"
  elif [ "$(kind "$out")" != "$want" ]; then
    fail "$name: $(kind "$out"), expected $want"
  elif ! "$image_tool" compare "$input" "$out" --same-resolution; then
    fail "$name: pictures differ"
  elif ! tags "$out" | diff -u want-tags.txt -; then
    fail "$name: tags differ"
  elif [ -n "$(find . -name '*.tavrun-*' -o -name '*.classic-*')" ]; then
    fail "$name: scratch files left: $(ls)"
  else
    echo "ok   $name: $want"
  fi
done <<'CASES'
classic by default||-q|classic
option 8||-8|bigtiff
option bigtiff with g4||--bigtiff -c g4|bigtiff
switched before the first page|1000||bigtiff
switched after four pages|3000000||bigtiff
switched after pages of g4|5000000|-c g4|bigtiff
switched after pages of g3|5000000|-c g3|bigtiff
switched after a page of lzw|1800000|-c lzw|bigtiff
a limit it stays within|100000000||classic
CASES

# The switch after pages of G4 really came after some were written: the
# same run with the limit a little higher stays classic.
TAVRUN_TEST_CLASSIC_TIFF_LIMIT=6000000 "$tavrun" -c g4 "$input" g4-classic.tif
[ "$(kind g4-classic.tif)" = classic ] || fail "g4 under a limit of 6000000: $(kind g4-classic.tif)"

# -a: a BigTIFF stays one; a classic file that the new pages could take past
# its limit is refused and left as it was; -8 cannot append to classic.
"$tavrun" -8 "$docs/pages-none.tif" big.tif
"$tavrun" -a "$input,0" big.tif
if [ "$(kind big.tif)" != bigtiff ] || [ "$("$image_tool" pages big.tif)" != 3 ]; then
  fail "-a to BigTIFF: $(kind big.tif), $("$image_tool" pages big.tif) pages"
else
  echo "ok   -a to BigTIFF"
fi
"$tavrun" "$docs/pages-none.tif" small.tif
cp small.tif before.tif
for refused in "TAVRUN_TEST_CLASSIC_TIFF_LIMIT=1500000|-a|its pages and the new ones could pass 4 GiB" \
               "TAVRUN_TEST_CLASSIC_TIFF_LIMIT=|-a -8|cannot append to small.tif as BigTIFF \(-8\): it is a classic TIFF file"; do
  IFS='|' read -r setting options pattern <<< "$refused"
  status=0
  env "$setting" "$tavrun" $options "$input" small.tif 2> stderr.txt || status=$?
  if [ "$status" -ne 5 ] || ! grep -Eq "$pattern" stderr.txt || ! cmp -s before.tif small.tif ||
     [ -n "$(find . -name '*.tavrun-*' -o -name '*.classic-*')" ]; then
    fail "$options ($setting): exit status $status: $(cat stderr.txt)"
  else
    echo "ok   refused: $(cat stderr.txt)"
  fi
done
[ "$failures" -eq 0 ] || { echo "$failures BigTIFF cases failed"; exit 1; }
