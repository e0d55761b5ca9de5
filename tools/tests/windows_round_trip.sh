#!/usr/bin/env bash
# tavrun.exe under Wine on real documents: the multi-page G4 renders of a
# manual page and of a PDF at 200 and 300 dpi, one of them also stored with
# 0 = black, one sent in 7-byte chunks, one read from standard input and one
# written as PBM. Each output must show exactly the input's pixels, as the
# native image_tool decodes them, and the TIFFs must be uncompressed with
# 0 = white and keep the input's resolution. tavrun.exe loads the DLL beside
# it with LoadLibrary; -v says which.
# Usage: windows_round_trip.sh WINE-RUN PREFIX TAVRUN.EXE IMAGE_TOOL SOURCE_ROOT WORKDIR
set -euo pipefail
wine_run=$1 prefix=$2 tavrun=$3 image_tool=$4 root=$5 work=$6
[ -x "$image_tool" ] || { echo "no native image_tool at $image_tool: build the native tree first (./run-tests native)"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$root/scripts/make-test-documents" documents >/dev/null
"$image_tool" invert documents/document-300.tif document-300-photometric1.tif

run() { "$wine_run" "$prefix" "$tavrun" "$@"; }
run -v documents/manpage-200.tif manpage-200.tif > summary.txt
grep -qE '^  module    .*tavrunpack\.dll: TavMain found' summary.txt || { echo "tavrun.exe did not load tavrunpack.dll:"; cat summary.txt; exit 1; }
"$image_tool" compare documents/manpage-200.tif manpage-200.tif --output-tags --same-resolution
for doc in manpage-300 document-200 document-300; do
  run "documents/$doc.tif" "$doc.tif"
  "$image_tool" compare "documents/$doc.tif" "$doc.tif" --output-tags --same-resolution
done
run document-300-photometric1.tif photometric1.tif
"$image_tool" compare documents/document-300.tif photometric1.tif --output-tags --same-resolution
run --chunk-bytes 7 documents/manpage-300.tif chunks.tif
"$image_tool" compare documents/manpage-300.tif chunks.tif --output-tags --same-resolution
run - stdin.tif < documents/document-200.tif
"$image_tool" compare documents/document-200.tif stdin.tif --output-tags --same-resolution
run documents/document-200.tif document-200.pbm
"$image_tool" compare documents/document-200.pbm document-200.pbm

# An existing output is replaced; NUL is written as a device; a directory
# is refused, and no scratch file is left.
run documents/manpage-200.tif manpage-200.tif
"$image_tool" compare documents/manpage-200.tif manpage-200.tif --output-tags
run --format pbm documents/manpage-200.tif NUL
mkdir -p folder.tif
status=0
run documents/manpage-200.tif folder.tif > refused.txt 2>&1 || status=$?
[ "$status" -eq 5 ] || { echo "a directory as OUTPUT: exit status $status, expected 5"; cat refused.txt; exit 1; }

# Ctrl-C (Wine raises it on SIGINT) while the output is open: the scratch
# file is removed and the run ends with Ctrl-C's status (0xC000013A, 58 to
# the shell). The trace of 1-byte chunks keeps the run going meanwhile.
pbmmake -gray 300001 3 > wide.pbm
WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all wine "$tavrun" --trace --chunk-bytes 1 wide.pbm interrupted.tif \
  > /dev/null 2>&1 &
pid=$!
for _ in $(seq 300); do
  [ -n "$(find . -name 'interrupted.tif.tavrun-*')" ] && break
  sleep 0.05
done
[ -n "$(find . -name 'interrupted.tif.tavrun-*')" ] || { echo "tavrun.exe made no scratch file"; kill "$pid"; exit 1; }
kill -INT "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 58 ] || [ -e interrupted.tif ] || [ -n "$(find . -name '*.tavrun-*')" ]; then
  echo "interrupted: exit status $status, files: $(ls)"
  exit 1
fi
echo "ok   interrupted: nothing left behind"
