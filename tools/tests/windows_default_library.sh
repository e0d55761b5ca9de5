#!/usr/bin/env bash
# tavrun.exe as the ZIP lays it out (test\tavrun.exe, bin\tavrunpack.dll),
# started from its folder with no --module, beside a default library of a
# toolkit's own that exports the five services by ordinal and nothing else:
# it must start (it imports nothing of the default library), find the
# module, convert right, refuse --alloc-limit plainly, and give Windows' own
# words for a module that does not load.
# Usage: windows_default_library.sh WINE-RUN PREFIX OBJDUMP TAVRUN.EXE MODULE SERVICES_ONLY_DLL STAND_IN_DLL
#        IMAGE_TOOL WORKDIR
set -euo pipefail
wine_run=$1 prefix=$2 objdump=$3 tavrun=$4 module=$5 services_only=$6 stand_in=$7 image_tool=$8 work=$9
[ -x "$image_tool" ] || { echo "no native image_tool at $image_tool: build the native tree first (./run-tests native)"; exit 1; }
fail() { echo "FAIL $*"; exit 1; }
rm -rf "$work"
mkdir -p "$work/own/bin" "$work/own/test" "$work/stand-in/bin" "$work/stand-in/test"

imports=$("$objdump" -p "$tavrun" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
! grep -qi tavdfltn <<<"$imports" || fail "tavrun.exe imports the default library: $imports"

for layout in own stand-in; do
  cp "$tavrun" "$work/$layout/test/"
  cp "$module" "$work/$layout/bin/"
done
cp "$services_only" "$work/own/test/tavdfltn.dll"
cp "$stand_in" "$work/stand-in/test/tavdfltn.dll"

run() { "$wine_run" "$prefix" ./tavrun.exe "$@"; }
# Standard error too, without Wine's CR line ends; the status in $status.
run_err() {
  status=0
  run "$@" > stderr.txt 2>&1 || status=$?
  sed -i 's/\r$//' stderr.txt
}
cd "$work/own/test"
run -v --sample sample.tif > summary.txt 2>&1 || { cat summary.txt; fail "--sample with the services only"; }
grep -qE '^  module    .*\\test\\\.\./bin/tavrunpack\.dll: TavMain found' summary.txt ||
  { cat summary.txt; fail "the module in ..\\bin was not the one taken"; }
grep -qE '^  default   .*\\test\\tavdfltn\.dll: no test controls' summary.txt ||
  { cat summary.txt; fail "no word of the default library"; }
(cd "$work/stand-in/test" && run -q --sample sample.tif) || fail "--sample with the stand-in"
"$image_tool" compare "$work/stand-in/test/sample.tif" sample.tif --output-tags
echo "ok   the ZIP's layout, with the services only"

run_err --alloc-limit 100 --sample limited.tif
[ "$status" -eq 2 ] || { cat stderr.txt; fail "--alloc-limit: exit status $status, expected 2"; }
grep -q "^tavrun: --alloc-limit needs the stand-in default library's TavDfltnSetAllocationLimit, which .*tavdfltn.dll does not have$" \
  stderr.txt || fail "--alloc-limit: $(cat stderr.txt)"
echo "ok   --alloc-limit refused"

# A module that is not there, and a file that is no module: the system's
# message for each, then its number.
run_err --module 'nowhere\tavrunpack.dll' --sample missing.tif
[ "$status" -eq 3 ] || { cat stderr.txt; fail "a missing module: exit status $status, expected 3"; }
grep -qE '^tavrun: cannot load module nowhere\\tavrunpack\.dll: [A-Za-z][^()]+ \(error 126\)$' stderr.txt ||
  fail "a missing module: $(cat stderr.txt)"
printf 'not a module' > junk.dll
run_err --module junk.dll --sample junk.tif
[ "$status" -eq 3 ] || { cat stderr.txt; fail "a file that is no module: exit status $status, expected 3"; }
grep -qE '^tavrun: cannot load module junk\.dll: [^%()]*junk\.dll[^%()]* \(error [0-9]+\)$' stderr.txt ||
  fail "a file that is no module: $(cat stderr.txt)"
echo "ok   load errors in the system's words"
