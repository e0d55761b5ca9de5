#!/usr/bin/env bash
# PBM output as netpbm users expect it: --plain writes P1 byte for byte as
# netpbm's own plain writer does (every image of a multi-image file, lines
# of at most 70 digits, widths not a multiple of 8 or 70), .pnm is PBM, and
# --plain with another output format is refused.
# Usage: netpbm_output.sh TAVRUN IMAGE_TOOL DOCUMENTS-DIR WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 docs=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

{ pbmmake -gray 75 3; pbmmake -black 1 1; pbmmake -white 141 2; } > small.pbm
for input in small.pbm "$docs/document-200.pbm"; do
  name=$(basename "$input" .pbm)
  pamtopnm -plain "$input" > "want-$name.pbm"
  "$tavrun" --plain "$input" "$name.pbm"
  cmp "want-$name.pbm" "$name.pbm" && echo "ok   --plain $name: as netpbm writes P1" || fail "--plain $name differs from netpbm's P1"
done
"$tavrun" "$docs/pages-g4.tif" pages.pnm
[ "$(head -c 2 pages.pnm)" = P4 ] && "$image_tool" compare "$docs/pages-g4.tif" pages.pnm && echo "ok   .pnm is PBM" ||
  fail ".pnm is not PBM"
"$tavrun" -f pnm --plain small.pbm - > stdout.pnm
cmp want-small.pbm stdout.pnm && echo "ok   -f pnm --plain to standard output" || fail "-f pnm --plain to standard output"
status=0
"$tavrun" --plain small.pbm out.tif 2> stderr.txt || status=$?
if [ "$status" -ne 2 ] || ! grep -qx 'tavrun: --plain applies to PBM output only (see tavrun --help)' stderr.txt || [ -e out.tif ]; then
  fail "--plain with TIFF output: exit status $status: $(cat stderr.txt)"
else
  echo "ok   refused: $(cat stderr.txt)"
fi
[ "$failures" -eq 0 ] || { echo "$failures netpbm output cases failed"; exit 1; }
