#!/usr/bin/env bash
# tavrun's manners as a command: --version from the project's version,
# combined short options, -q, a manual page that typesets cleanly and
# documents every option of --help, and a progress bar over the whole input
# that does not start again for each image of a multi-image PBM.
# Usage: conventions.sh TAVRUN VERSION MANUAL-PAGE DOCUMENTS-DIR WORKDIR
set -euo pipefail
tavrun=$1 version=$2 manual=$3 docs=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

[ "$("$tavrun" --version)" = "tavrun $version" ] && echo "ok   --version: tavrun $version" || fail "--version: $("$tavrun" --version)"

# -qv (quiet, verbose) and -qcg4 (a value joined to its option) as getopt reads them.
"$tavrun" -qv "$docs/pages-g4.tif" a.tif > summary.txt
grep -q '^  wrote     a.tif: TIFF, 2 pages' summary.txt && echo "ok   -qv" || fail "-qv: $(cat summary.txt)"
"$tavrun" -qcg4 "$docs/pages-none.tif" b.tif
[ "$(tiffinfo b.tif 2> /dev/null | grep -c 'Compression Scheme: CCITT Group 4')" -eq 2 ] && echo "ok   -qcg4" || fail "-qcg4"
"$tavrun" -hv > help.txt
grep -q '^usage: tavrun' help.txt && echo "ok   -hv" || fail "-hv"
status=0
"$tavrun" -x in out.tif 2> stderr.txt || status=$?
[ "$status" -eq 2 ] && grep -qx 'tavrun: unknown option -x (see tavrun --help)' stderr.txt && echo "ok   -x" || fail "-x: $(cat stderr.txt)"

# The manual page: no warnings from groff, every long option of --help in it.
warnings=$(groff -man -Tutf8 -ww -z "$manual" 2>&1)
[ -z "$warnings" ] && echo "ok   manual page typesets cleanly" || fail "manual page: $warnings"
for option in $(grep -oE -- '--[a-z-]+' help.txt | sort -u); do
  grep -qF -- "${option//-/\\-}" "$manual" || fail "manual page lacks $option"
done
grep -q '^\.SH EXIT STATUS' "$manual" || fail "manual page lacks EXIT STATUS"

# Progress on a terminal (script gives tavrun one): one bar over the eight
# images of a PBM, drawn as each starts, its percentage never going back.
script -qec "'$tavrun' '$docs/document-200.pbm' c.tif" /dev/null < /dev/null | tr '\r' '\n' > bar.txt
sed -nE 's/^tavrun: page ([0-9]+) \[[#.]+\] +([0-9]+)%.*/\1 \2/p' bar.txt > steps.txt
if [ "$(cut -d' ' -f1 steps.txt | sort -u | tr '\n' ' ')" != "1 2 3 4 5 6 7 8 " ]; then
  fail "progress: not every image shown: $(tr '\n' ' ' < steps.txt)"
elif ! awk '$2 < last { exit 1 } { last = $2 }' steps.txt || [ "$(tail -1 steps.txt | cut -d' ' -f2)" -lt 80 ]; then
  fail "progress goes back: $(tr '\n' ' ' < steps.txt)"
else
  echo "ok   progress over the whole input: $(tr '\n' ' ' < steps.txt)"
fi
script -qec "'$tavrun' -q '$docs/document-200.pbm' d.tif" /dev/null < /dev/null > quiet.txt
grep -q 'page' quiet.txt && fail "-q still draws the bar" || echo "ok   -q draws no bar"
# The sample reports what it did, unless told to be quiet.
"$tavrun" -q --sample quiet-sample.tif > quiet-sample.txt 2>&1
[ -s quiet-sample.txt ] && fail "-q --sample still prints: $(head -1 quiet-sample.txt)" || echo "ok   -q --sample prints nothing"

[ "$failures" -eq 0 ] || { echo "$failures convention cases failed"; exit 1; }
