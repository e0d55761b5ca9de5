#!/usr/bin/env bash
# tavrun with a default library of a toolkit's own, which exports the five
# services and none of the stand-in's test controls: tavrun does not import
# the default library itself, binds through the module to whichever one the
# system finds (here by LD_LIBRARY_PATH, ahead of the module's own search
# path), converts every page right, and refuses --alloc-limit plainly.
# Usage: any_default_library.sh TAVRUN IMAGE_TOOL SERVICES_ONLY_LIBRARY MODULE DOCUMENTS-DIR WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 services_only=$(realpath "$3") module=$4 docs=$5 work=$6
rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail() { echo "FAIL $*"; exit 1; }

# Nothing of the default library is linked into tavrun: neither the library
# nor any of its names.
# (Outputs are taken whole before they are searched: grep -q ending a
# pipeline early would fail its writer under pipefail.)
needed=$(readelf -d "$tavrun")
! grep -q tavdfltn <<<"$needed" || fail "tavrun needs the default library itself"
imported=$(nm -D --undefined-only "$tavrun")
! grep -qE 'TavDfltn|AllocBlock|AllocBuffer|FreeBlock|FreeBuffer|DefaultProc' <<<"$imported" ||
  fail "tavrun imports default-library names: $(grep -E 'TavDfltn|Alloc|Free|DefaultProc' <<<"$imported")"

# The fixture really has only the five services.
exports=$(nm -D --defined-only "$services_only" | awk '$2 == "T" { print $3 }' | sort | tr '\n' ' ')
[ "$exports" = "AllocBlock AllocBuffer DefaultProc FreeBlock FreeBuffer " ] ||
  fail "the services-only library exports: $exports"

own() { LD_LIBRARY_PATH=$(dirname "$services_only") "$@"; }
bindings=$(own ldd "$module")
grep -q "libtavdfltn.so => $services_only" <<<"$bindings" || fail "the module does not bind to $services_only: $bindings"

# Both polarities, several pages: what the filter passed on follows from
# what it reported, since DefaultProc's calls cannot be seen.
own "$tavrun" -v "$docs/pages-g4.tif" pages.tif > summary.txt || { cat summary.txt; fail "pages-g4.tif"; }
"$image_tool" compare "$docs/pages-g4.tif" pages.tif --output-tags
grep -qF "  default   $services_only: no test controls" summary.txt || { cat summary.txt; fail "no word of the default library"; }
grep -q 'passed on ImageWidth = .*, PhotometricInterpretation = 0 (0 is white), Compression = 1 (none)$' summary.txt ||
  { cat summary.txt; fail "the values passed on"; }
own "$tavrun" -q "$docs/manpage-200-photometric1.tif" photometric1.tif
"$image_tool" compare "$docs/manpage-200.tif" photometric1.tif --output-tags --same-resolution
own "$tavrun" -q --chunk-bytes 5 "$docs/pages-none.tif" chunks.pbm
"$image_tool" compare "$docs/pages-none.tif" chunks.pbm
echo "ok   conversions with the services only"

# --alloc-limit needs the stand-in's control: refused, nothing written.
status=0
own "$tavrun" --alloc-limit 100 "$docs/pages-g4.tif" limited.tif 2> stderr.txt || status=$?
[ "$status" -eq 2 ] || fail "--alloc-limit: exit status $status, expected 2"
grep -qxF "tavrun: --alloc-limit needs the stand-in default library's TavDfltnSetAllocationLimit, which $services_only does not have" \
  stderr.txt || fail "--alloc-limit: $(cat stderr.txt)"
[ ! -e limited.tif ] || fail "--alloc-limit left limited.tif"
echo "ok   --alloc-limit refused"

# With the stand-in the controls are found: DefaultProc is watched.
"$tavrun" -v "$docs/pages-g4.tif" stand-in.tif > stand-in.txt
! grep -q '^  default ' stand-in.txt || fail "the stand-in's controls were not found"
echo "ok   the stand-in's controls found"
