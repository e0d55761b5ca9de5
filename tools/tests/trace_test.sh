#!/usr/bin/env bash
# tavrun --trace against the expected traces of a two-line image: once as
# run-list text sent in whole lines, once as a TIFF stored with 0 = black
# sent in 8-byte chunks, where the filter must report the photometric
# interpretation, pass on its own, and send the same picture's bytes only
# after each line's last chunk. The module's instance size is left out, as
# it differs between builds.
# Usage: trace_test.sh TAVRUN IMAGE_TOOL EXPECTED-DIR WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 expected=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
printf 'width 20\n3 9\n0\n' > two-lines.runs
"$tavrun" two-lines.runs two-lines.tif
"$image_tool" invert two-lines.tif two-lines-photometric1.tif

normalize() { sed '2s/^  => [0-9]*$/  => (instance size)/'; }
"$tavrun" --trace two-lines.runs out.pbm | normalize > whole-lines.txt
"$tavrun" --trace --chunk-bytes 8 two-lines-photometric1.tif out.tif | normalize > chunks.txt
status=0
diff -u "$expected/trace_whole_lines.txt" whole-lines.txt || status=1
diff -u "$expected/trace_chunks.txt" chunks.txt || status=1
exit $status
