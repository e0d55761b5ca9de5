#!/usr/bin/env bash
# Several INPUTs into one OUTPUT, pages chosen as tiffcp chooses them
# (FILE,N,... from 0) and with --pages (from 1, ranges), and -a adding pages
# to an existing TIFF: every output must hold exactly the chosen pages'
# pictures (the expected ones cut from the PBM renders by netpbm), numbered
# by their place in the output (of as many pages as the inputs are known to
# hold before they are read, else 0: not known); bad choices end the run with no output and
# an existing file untouched.
# Usage: several_inputs.sh TAVRUN IMAGE_TOOL DOCUMENTS-DIR WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 docs=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The eight pages of the PDF (document-200.tif holds the same), one file each.
pamsplit -quiet "$docs/document-200.pbm" split-%d.pbm
for n in 0 1 2 3 4 5 6 7; do mv "split-$n.pbm" "page-$((n + 1)).pbm"; done
pages() { for n in "$@"; do cat "page-$n.pbm"; done; }
numbers() { "$image_tool" tags "$1" | sed -E 's/.*page-number ([^ ]*) .*/\1/' | tr '\n' ' '; }
pnmtopng page-1.pbm > page-1.png
cp "$docs/pages-none.tif" with,1
tiffsplit "$docs/pages-none.tif" two-
tifftopnm two-aaa.tif > two-first.pbm 2>/dev/null
{ cat two-first.pbm; tifftopnm two-aab.tif 2>/dev/null; } > two.pbm

# name|tavrun's arguments, OUTPUT last|the expected pages|their numbers|standard input
while IFS='|' read -r name arguments expected want_numbers stdin; do
  [ -n "$name" ] || continue
  eval "args=($arguments)"
  cat $expected > want.pbm
  if ! "$tavrun" "${args[@]}" < "${stdin:-/dev/null}" 2> stderr.txt; then
    fail "$name: $(cat stderr.txt)"
  elif ! "$image_tool" compare want.pbm "${args[-1]}"; then
    fail "$name: pictures differ"
  elif [[ ${args[-1]} == *.tif ]] && [ "$(numbers "${args[-1]}")" != "$want_numbers" ]; then
    fail "$name: page numbers $(numbers "${args[-1]}"), expected $want_numbers"
  else
    echo "ok   $name"
  fi
done <<CASES
tiff, pbm and png|$docs/pages-g4.tif page-2.pbm page-1.png mixed.tif|two.pbm page-2.pbm page-1.pbm|0/0 1/0 2/0 3/0 
pages from 0, tiffcp's way|$docs/document-200.tif,0,2,7 chosen.tif|page-1.pbm page-3.pbm page-8.pbm|0/3 1/3 2/3 
--pages from a TIFF|--pages 2,4-5 $docs/document-200.tif pages.tif|page-2.pbm page-4.pbm page-5.pbm|0/3 1/3 2/3 
--pages from a PBM stream|--pages 2,4-5 $docs/document-200.pbm pages-pbm.tif|page-2.pbm page-4.pbm page-5.pbm|0/3 1/3 2/3 
--pages for each input|--pages 1 $docs/document-200.pbm $docs/pages-none.tif each.tif|page-1.pbm two-first.pbm|0/2 1/2 
an input's own choice over --pages|--pages 1 $docs/document-200.tif,7 $docs/document-200.pbm own.pbm|page-8.pbm page-1.pbm|
a PBM from standard input and a file|- $docs/pages-none.tif mixed-stdin.tif|page-3.pbm two.pbm|0/0 1/0 2/0 |page-3.pbm
a file whose name has a comma|with,1 comma.tif|two.pbm|0/0 1/0 
CASES


# -a: pages after those of an existing TIFF, numbered on from them; a new
# file when there is none.
"$tavrun" -a "$docs/pages-g4.tif,0,1" appended.tif
"$tavrun" --append --pages 3 "$docs/document-200.tif" appended.tif
cat two.pbm page-3.pbm > want.pbm
if ! "$image_tool" compare want.pbm appended.tif; then
  fail "-a: pictures differ"
elif [ "$(numbers appended.tif)" != "0/2 1/2 2/3 " ]; then
  fail "-a: page numbers $(numbers appended.tif)"
else
  echo "ok   -a appends, numbering on"
fi
# The appended pages' own numbers (0/0 and 1/0 in the input) give way.
"$tavrun" -a "$docs/pages-g4.tif" appended.tif
cat two.pbm page-3.pbm two.pbm > want.pbm
if ! "$image_tool" compare want.pbm appended.tif || [ "$(numbers appended.tif)" != "0/2 1/2 2/3 3/5 4/5 " ]; then
  fail "-a of numbered pages: page numbers $(numbers appended.tif)"
else
  echo "ok   -a of numbered pages numbers them on"
fi

# Refused, with the status, the message, and no output (or the existing one as it was).
printf 'not a TIFF\n' > text.tif
cp appended.tif before.tif
while IFS='|' read -r status pattern arguments; do
  [ -n "$status" ] || continue
  eval "args=($arguments)"
  rm -f out.tif out.pbm
  got=0
  "$tavrun" "${args[@]}" < /dev/null 2> stderr.txt || got=$?
  if [ "$got" -ne "$status" ] || ! grep -Eqx "tavrun: $pattern" stderr.txt || [ -e out.tif ] || [ -e out.pbm ] ||
     ! cmp -s before.tif appended.tif || [ "$(cat text.tif)" != "not a TIFF" ] || [ -n "$(find . -name '*.tavrun-*')" ]; then
    fail "$arguments: exit status $got, expected $status: $(cat stderr.txt)"
  else
    echo "ok   refused: $(cat stderr.txt)"
  fi
done <<CASES
2|pages are taken in the order of the file: 1 after 3 \(see tavrun --help\)|--pages 3,1 page-1.pbm out.tif
2|--pages needs page numbers from 1 and ranges such as 1,3-5, not '0' \(see tavrun --help\)|--pages 0 page-1.pbm out.tif
2|--pages needs page numbers from 1 and ranges such as 1,3-5, not '2-1' \(see tavrun --help\)|--pages 2-1 page-1.pbm out.tif
2|$docs/document-200.tif,4,2: pages are taken in the order of the file: 3 after 5 \(see tavrun --help\)|$docs/document-200.tif,4,2 out.tif
1|$docs/document-200.tif: no page 9 \(it has 8 pages\)|$docs/document-200.tif,0,8 out.tif
1|page-2.pbm: no page 2 \(it has 1 page\)|page-2.pbm --pages 1-2 page-1.pbm out.tif
1|cannot open missing.pbm: No such file or directory|page-1.pbm missing.pbm out.tif
2|standard input \(-\) can be read only once \(see tavrun --help\)|- - out.tif
2|-a applies to TIFF output only \(see tavrun --help\)|-a page-1.pbm out.pbm
2|-a needs an OUTPUT file to append to, not - \(see tavrun --help\)|-a -f tiff page-1.pbm -
5|cannot append to text.tif: .*|-a page-1.pbm text.tif
1|page-1.pbm: no page 2 \(it has 1 page\)|-a --pages 2 page-1.pbm appended.tif
CASES
# Piped TIFF inputs, which tavrun copies each to a scratch file for libtiff
# to read, all open at once: six are taken; 65, past the table of scratch
# files a signal removes, are refused as such, leaving none behind.
pipes() { for _ in $(seq "$1"); do printf '<(cat %q) ' "$docs/pages-g4.tif"; done; }
rm -f out.pbm
cat two.pbm two.pbm two.pbm two.pbm two.pbm two.pbm > want.pbm
if ! eval "\"\$tavrun\" $(pipes 6) out.pbm" 2> stderr.txt; then
  fail "six piped inputs: $(cat stderr.txt)"
elif ! "$image_tool" compare want.pbm out.pbm; then
  fail "six piped inputs: pictures differ"
else
  echo "ok   six piped inputs"
fi
rm -f out.pbm
got=0
eval "\"\$tavrun\" $(pipes 65) out.pbm" 2> stderr.txt || got=$?
if [ "$got" -ne 5 ] || [ -e out.pbm ] ||
   ! grep -Eqx 'tavrun: cannot create a scratch copy of /dev/fd/[0-9]+ in .*: more than 64 scratch files at once' stderr.txt ||
   [ -n "$(find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'tavrun-*' -newer want.pbm 2>/dev/null)" ]; then
  fail "65 piped inputs: exit status $got, expected 5: $(cat stderr.txt)"
else
  echo "ok   refused: $(cat stderr.txt)"
fi
[ "$failures" -eq 0 ] || { echo "$failures cases of several inputs failed"; exit 1; }
