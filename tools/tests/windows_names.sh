#!/usr/bin/env bash
# tavrun.exe under Wine with names outside any ANSI code page and with long
# paths: files named in Greek, Czech and Japanese (in folders so named too),
# TIFF, PBM and PNG in and out, must come out under exactly the names asked
# for, with the input's pixels (the native image_tool compares); paths of
# over 300 characters work given relative, absolute and in the \\?\ form,
# and a run that fails there leaves nothing behind.
# Usage: windows_names.sh WINE-RUN PREFIX TAVRUN.EXE IMAGE_TOOL WORKDIR
set -euo pipefail
wine_run=$1 prefix=$2 tavrun=$3 image_tool=$4 work=$5
[ -x "$image_tool" ] || { echo "no native image_tool at $image_tool: build the native tree first (./run-tests native)"; exit 1; }
# Wine turns the arguments into UTF-16 through the locale's character set.
export LC_ALL=C.UTF-8
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
run() { "$wine_run" "$prefix" "$tavrun" "$@"; }

pbmtext -builtin fixed 'a page with a name' | pnmpad -left 3 -top 2 > page.pbm
pamtotiff -g4 page.pbm > page.tif 2>/dev/null
pnmtopng page.pbm > page.png

mkdir -p 'Ελληνικά' 'čeština' '日本語'
: > stderr.txt
# input|output: names in each script, and a folder of each
while IFS='|' read -r input output; do
  [ -n "$input" ] || continue
  cp "page.${input##*.}" "$input"
  before=$(find . -type f | wc -l)
  status=0
  run "$input" "$output" > stderr.txt 2>&1 || status=$?
  after=$(find . -type f | wc -l)
  if [ "$status" -ne 0 ]; then
    fail "$input -> $output: exit status $status: $(cat stderr.txt)"
  elif [ ! -f "$output" ]; then
    fail "$input -> $output: no such file; the folder holds: $(ls "$(dirname "$output")" | tr '\n' ' ')"
  elif [ "$after" -ne $((before + 1)) ]; then
    fail "$input -> $output: $((after - before)) new files"
  elif ! "$image_tool" compare page.pbm "$output"; then
    fail "$input -> $output: pictures differ"
  else
    echo "ok   $input -> $output"
  fi
done <<'CASES'
i_Ωmega.tif|o2_Ωmega.pbm
i_čšž.pbm|o2_čšž.tif
i_日本語.png|o2_日本語.tif
i_絵文字🙂.tif|o_絵文字🙂.pbm
Ελληνικά/σελίδα.png|čeština/stránka_ěščřžýáíé.tif
日本語/ページ.tif|Ελληνικά/έξοδος.tif
CASES

# Paths of over 300 characters: folders of 60 characters, five deep.
long=$(printf 'folder-with-a-long-name-%036d' 0)
deep=$long/$long/$long/$long/$long
mkdir -p "$deep"
cp page.tif "$deep/in.tif"
# Wine's drive Z: is the root (winepath cuts paths at MAX_PATH).
absolute=$(printf 'Z:%s' "$PWD/$deep" | tr / '\\')
[ ${#deep} -gt 300 ] || { echo "the long path is only ${#deep} characters"; exit 1; }
# form|input|output
while IFS='|' read -r form input output; do
  [ -n "$form" ] || continue
  status=0
  run "$input" "$output" > stderr.txt 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    fail "long path, $form: exit status $status: $(cat stderr.txt)"
  elif ! "$image_tool" compare page.pbm "$deep/out-$form.tif"; then
    fail "long path, $form: pictures differ"
  else
    echo "ok   long path, $form: ${#deep} characters and more"
  fi
done <<CASES
relative|$deep/in.tif|$deep/out-relative.tif
absolute|$absolute\\in.tif|$absolute\\out-absolute.tif
prefixed|\\\\?\\$absolute\\in.tif|\\\\?\\$absolute\\out-prefixed.tif
CASES
# An existing output over 300 characters away is replaced, and a run that
# fails there (the input is cut short) leaves neither output nor scratch file.
run page.pbm "$deep/out-relative.tif"
head -c 200 page.tif > "$deep/cut.tif"
status=0
run "$deep/cut.tif" "$deep/failed.tif" > stderr.txt 2>&1 || status=$?
if [ "$status" -eq 0 ] || [ -e "$deep/failed.tif" ] || [ -n "$(find . -name '*.tavrun-*')" ]; then
  fail "long path, failed run: exit status $status, left: $(ls "$deep" | tr '\n' ' ')"
else
  echo "ok   long path, failed run: exit status $status, nothing left: $(cat stderr.txt)"
fi
[ "$failures" -eq 0 ] || { echo "$failures cases of names and paths failed"; exit 1; }
