#!/usr/bin/env bash
# tavrun's answer to every kind of bad input, as a table: the exit status,
# the one line on standard error, nothing on standard output, and no output
# file or temporary file left behind (an existing output stays as it was).
# Usage: error_cases.sh TAVRUN DOCUMENTS-DIR DEFAULT-LIBRARY WORKDIR
set -euo pipefail
tavrun=$(realpath "$1") docs=$(realpath "$2") dfltn=$(realpath "$3") work=$4
rm -rf "$work"
mkdir -p "$work/dir"
cd "$work"

# Inputs, each with one fault.
printf 'hello world\n' > text.txt
: > empty.tif
printf 'P4\n0 5\n' > width0.pbm
printf 'P4\n20000000 1\n' > absurd.pbm
printf 'P4\n16 2\n\377\377' > short.pbm
{ printf 'P4\n16 1\n\377\377'; printf 'P4\n16 3\n\0\0'; } > second-page-short.pbm
printf 'P1\n3 1\n0 2 1\n' > bad-digit.pbm
printf 'P4\n16 1\n\377\377garbage' > trailing.pbm
pgmmake 0.5 20 10 > grey.pgm
pgmmake 0.5 20 10 | pamtotiff > grey.tif 2>/dev/null
head -c 20000 "$docs/manpage-200.tif" > truncated.tif
head -c 6 "$docs/manpage-200.tif" > header-only.tif
cp "$docs/pages-g4.tif" damaged.tif
for _ in $(seq 40); do printf '\336\255\276\357\022\064\126\170'; done |
  dd of=damaged.tif bs=1 seek=3000 conv=notrunc status=none
printf 'width 10\n3 20\n' > beyond.runs
printf 'width 10\n5 3\n' > descending.runs
printf 'width 10\n3 x\n' > garbage.runs
printf '# comment only\n' > no-header.runs
printf 'width 0\n\n' > width0.runs
printf 'width 10\n' > no-lines.runs
le32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 24 & 255)))"; }
{ printf TAVRUNS1; le32 10; le32 2; le32 0; le32 4; le32 10; le32 -1; } > short.rlb
{ printf TAVRUNS1; le32 10; le32 1; le32 5; le32 -1; } > element0.rlb
{ printf TAVRUNS1; le32 10; le32 1; le32 0; le32 -1; printf 'garbage!'; } > trailing.rlb
{ printf TAVRUNS1; le32 10; le32 1; le32 0; le32 12; le32 -1; } > beyond.rlb
# tiff_with TAG:TYPE:VALUE...: a little-endian TIFF of one directory holding
# these entries (sorted, type 3 SHORT or 4 LONG), then 56 bytes of data,
# which an offset of "data" points at.
tiff_with() {
  local count=$# data=$((8 + 2 + $# * 12 + 4))
  printf 'II*\0'; le32 8
  printf "\\$(printf %03o $count)\\0"
  for entry in "$@"; do
    IFS=: read -r tag type value <<< "$entry"
    [ "$value" = data ] && value=$data
    printf "\\$(printf %03o $((tag & 255)))\\$(printf %03o $((tag >> 8)))\\$(printf %03o "$type")\\0"
    le32 1
    if [ "$type" = 3 ]; then printf "\\$(printf %03o $((value & 255)))\\$(printf %03o $((value >> 8)))\\0\\0"; else le32 "$value"; fi
  done
  le32 0
  head -c 56 /dev/zero
}
# 178 bytes claiming tiles of 131072 x 131072 pixels on a small page, a
# tile of 1048576 x 1048576 on a page as large, and a G4 strip of 400 MiB.
tiff_with 256:4:100 257:4:100 258:3:1 259:3:1 262:3:0 322:4:131072 323:4:131072 324:4:data 325:4:56 > big-tiles.tif
tiff_with 256:4:1048576 257:4:1048576 258:3:1 259:3:1 262:3:0 322:4:1048576 323:4:1048576 324:4:data 325:4:56 > huge-tile.tif
tiff_with 256:4:16777200 257:4:200 258:3:1 259:3:4 262:3:0 273:4:data 278:4:200 279:4:56 > huge-strip.tif
# Data that cannot be what the page declares: a predictor on 1-bit samples,
# 100000 x 100000 uncompressed pixels in 166 bytes, a strip past the end.
tiffcp -c lzw "$docs/manpage-200.tif,0" predictor.tif && tiffset -s 317 2 predictor.tif
tiff_with 256:4:100000 257:4:100000 258:3:1 259:3:1 262:3:0 273:4:data 278:4:1 279:4:56 > huge-declared.tif
tiff_with 256:4:100 257:4:100 258:3:1 259:3:1 262:3:0 273:4:5000 279:4:56 > past-end.tif
tiff_with 256:4:100 257:4:100 258:3:1 259:3:1 262:3:0 273:4:data 278:4:0 279:4:56 > zero-rps.tif
# A G4 page of 50000 x 50000 pixels stored turned: 312500000 bytes to turn upright.
{ tiff_with 256:4:50000 257:4:50000 258:3:1 259:3:4 262:3:0 273:4:data 274:3:6 278:4:1000 279:4:56; head -c 6300 /dev/zero; } > turned-large.tif
printf 'old contents\n' > existing.tif

failures=0
# check NAME STATUS PATTERN OUTPUT ARGS...: PATTERN is an extended regular
# expression for the message after "tavrun: ".
check() {
  local name=$1 status=$2 pattern=$3 output=$4
  shift 4
  local before=""
  [ -e "$output" ] && before=$(cat "$output")
  local got=0
  "$tavrun" "$@" > stdout.txt 2> stderr.txt || got=$?
  local problem=""
  if [ "$got" -ne "$status" ]; then
    problem="exit status $got, expected $status"
  elif [ "$(wc -l < stderr.txt)" -ne 1 ]; then
    problem="$(wc -l < stderr.txt) lines on standard error, expected one"
  elif ! grep -Eq "^tavrun: $pattern\$" stderr.txt; then
    problem="message does not match '$pattern'"
  elif [ -s stdout.txt ]; then
    problem="printed on standard output"
  elif [ -n "$before" ] && [ "$(cat "$output")" != "$before" ]; then
    problem="$output was changed"
  elif [ -z "$before" ] && [ -e "$output" ]; then
    problem="$output was left behind"
  elif [ -n "$(find . -name '*.tavrun-*')" ]; then
    problem="temporary file left behind: $(find . -name '*.tavrun-*')"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    sed 's/^/  stderr: /' stderr.txt
    failures=$((failures + 1))
  else
    echo "ok   $name: $(cat stderr.txt)"
  fi
  find . -name '*.tavrun-*' -delete
}

#     name                    status pattern                                                         output      arguments
check no-arguments            2 'expected INPUT and OUTPUT \(see tavrun --help\)'                      out.tif
check unknown-option          2 'unknown option --bogus \(see tavrun --help\)'                         out.tif --bogus text.txt out.tif
check chunk-bytes-0           2 '--chunk-bytes needs a number from 1 to 65532, not .0. .*'             out.tif --chunk-bytes 0 text.txt out.tif
check chunk-bytes-too-many    2 '--chunk-bytes needs a number from 1 to 65532, not .65533. .*'         out.tif --chunk-bytes=65533 text.txt out.tif
check filter-id-not-number    2 '--filter-id needs a number from 0 to 65535, not .x. .*'               out.tif --filter-id x text.txt out.tif
check sample-with-value       2 '--sample takes no value \(see tavrun --help\)'                        out.tif --sample=x out.tif
check version-with-value      2 '--version takes no value \(see tavrun --help\)'                       out.tif --version=3
check abbreviated-with-value  2 '--strict takes no value \(see tavrun --help\)'                        out.tif --stri=1 text.txt out.tif
check missing-value           2 '--module needs a value \(see tavrun --help\)'                         out.tif text.txt out.tif --module
check unknown-extension       2 "cannot tell the output format from 'out.xyz'; use --format .*"        out.xyz text.txt out.xyz
check unknown-format          2 "unknown output format 'gif' .*"                                       out.tif --format gif text.txt out.tif
check trace-to-stdout         2 '--trace prints on standard output, so OUTPUT cannot be - .*'          out.tif --trace -f pbm text.txt -
check stdout-without-format   2 'writing to standard output needs --format .*'                         out.tif text.txt -
check unknown-compression     2 "unknown compression 'jpeg' \(none, g3, g4, lzw, packbits, zip\) .*" out.tif -c jpeg text.txt out.tif
check compression-not-tiff    2 '-c applies to TIFF output only .*'                                    out.pbm -c g4 text.txt out.pbm
check sample-two-operands     2 '--sample takes just OUTPUT .*'                                        out.tif --sample text.txt out.tif
check missing-input           1 'cannot open missing.tif: No such file or directory'                   out.tif missing.tif out.tif
check input-is-directory      1 'cannot read dir: it is a directory'                                   out.tif dir out.tif
check empty-input             1 'empty.tif: empty file'                                                out.tif empty.tif out.tif
check unknown-input           1 'text.txt: not a TIFF, PNG, PBM, PAM or run-list file'                        out.tif text.txt out.tif
check tiff-header-only        1 'header-only.tif: .*TIFF header.*'                                     out.tif header-only.tif out.tif
check tiff-truncated          1 'truncated.tif: page 1, line 1307: damaged data: Premature EOF at line 1306 of strip 0.*' out.tif --strict truncated.tif out.tif
check tiff-damaged-data       1 'damaged.tif: page 1, line [0-9]+: damaged data: .*'                   out.tif --strict damaged.tif out.tif
check tiff-not-bilevel        1 'grey.tif: page 1: not bilevel \(8 bits per sample, and line 1 has grey 128 at pixel 0\)' out.tif --strict grey.tif out.tif
check tiles-beyond-page       1 'big-tiles.tif: page 1: tiles of 131072 x 131072 pixels need [0-9]+ bytes, more than the 256 MiB tavrun holds of a page' out.tif --strict big-tiles.tif out.tif
check tile-beyond-memory-cap  1 'huge-tile.tif: page 1: tiles of 1048576 x 1048576 pixels need [0-9]+ bytes, more than the 256 MiB tavrun holds of a page' out.tif --strict huge-tile.tif out.tif
check strip-beyond-memory-cap 1 'huge-strip.tif: page 1: a strip of 200 lines needs 419430000 bytes, more than the 256 MiB tavrun holds of a page' out.tif --strict huge-strip.tif out.tif
check predictor-on-1-bit      1 'predictor.tif: page 1: Predictor 2 on 1-bit samples, which cannot be decoded' out.tif --strict predictor.tif out.tif
check declared-beyond-file    1 'huge-declared.tif: page 1: strip 1 of 100000 needs at least 12500 bytes \(uncompressed\), but the file ends 56 bytes after its start' out.tif --strict huge-declared.tif out.tif
check strip-past-end          1 'past-end.tif: page 1: strip 1 of 1 starts at byte 5000, past the end of the file \(154 bytes\)' out.tif --strict past-end.tif out.tif
check file-named-once         1 'zero-rps.tif: Bad value 0 for "RowsPerStrip" tag'                   out.tif zero-rps.tif out.tif
check turned-too-large        1 'out.pbm: page 1 is stored turned \(Orientation 6\) and needs 312500000 bytes to be turned upright, more than the 256 MiB tavrun holds of a page; --stored-order writes it as stored' out.pbm turned-large.tif out.pbm
check pgm-not-bilevel         1 'grey.pgm: page 1: not bilevel \(a PGM image\)'                        out.tif grey.pgm out.tif
check pbm-width-0             1 'width0.pbm: page 1: width 0 \(a line needs at least one pixel\)'      out.tif width0.pbm out.tif
check pbm-width-absurd        1 'absurd.pbm: page 1: width 20000000 is too large \(at most 16777215 pixels\)' out.tif absurd.pbm out.tif
check pbm-truncated           1 'short.pbm: page 1: truncated at line 2 of 2'                          out.tif short.pbm out.tif
check pbm-second-page-short   1 'second-page-short.pbm: page 2: truncated at line 2 of 3'              out.pbm second-page-short.pbm out.pbm
check pbm-bad-digit           1 'bad-digit.pbm: page 1, line 1: unexpected character in P1 data'       out.tif bad-digit.pbm out.tif
check pbm-trailing-garbage    1 'trailing.pbm: unexpected data after page 1'                           out.tif trailing.pbm out.tif
check runs-beyond-width       1 'beyond.runs: page 1, line 1 \(line 2 of the file\): position 20 is outside 0 to the width 10'        out.tif beyond.runs out.tif
check runs-descending         1 'descending.runs: page 1, line 1 \(line 2 of the file\): position 3 does not come after 5'            out.tif descending.runs out.tif
check runs-garbage            1 'garbage.runs: page 1, line 1 \(line 2 of the file\): expected positions separated by spaces'         out.tif garbage.runs out.tif
check runs-no-header          1 'no-header.runs: no "width N" header line'                             out.tif no-header.runs out.tif
check runs-width-0            1 'width0.runs: page 1: width 0 \(a line needs at least one pixel\)'     out.tif width0.runs out.tif
check runs-no-lines           1 'no-lines.runs: page 1: the page has no lines'                         out.tif no-lines.runs out.tif
check binary-truncated        1 'short.rlb: page 1: truncated at line 2 of 2'                          out.tif short.rlb out.tif
check binary-element-0        1 'element0.rlb: page 1, line 1: element 0 is 5, not 0'                  out.tif element0.rlb out.tif
check binary-beyond-width     1 'beyond.rlb: page 1, line 1: position 12 is outside 0 to the width 10' out.tif beyond.rlb out.tif
check binary-trailing-garbage 1 'trailing.rlb: unexpected data after page 1'                           out.tif trailing.rlb out.tif
check failed-run-keeps-output 1 'short.pbm: page 1: truncated at line 2 of 2'                          existing.tif short.pbm existing.tif
check module-missing          3 'cannot load module /nonexistent/libtavrunpack.so: .*'                 out.tif --module /nonexistent/libtavrunpack.so "$docs/pages-g4.tif" out.tif
check module-not-a-library    3 'cannot load module \./text\.txt: .*'                                  out.tif --module ./text.txt "$docs/pages-g4.tif" out.tif
check module-without-TavMain  3 "module $dfltn has no TavMain"                                         out.tif --module "$dfltn" "$docs/pages-g4.tif" out.tif
check filter-fails-at-begin   4 '.*/pages-g4.tif: the filter failed at MSG_BEGIN of page 1: out of memory in filter 3 \(result 0xEE6C0003\)' out.tif --alloc-limit 100 --filter-id 3 "$docs/pages-g4.tif" out.tif
check filter-fails-at-data    4 '.*/pages-g4.tif: the filter failed at MSG_DATA of page 1, line 1: out of memory in filter 1 \(result 0xEE6C0001\)' out.tif --alloc-limit 5000 --chunk-bytes 7 "$docs/pages-g4.tif" out.tif
check output-under-a-file     5 'cannot write text.txt/out.tif: Not a directory'                       text.txt/out.tif "$docs/pages-g4.tif" text.txt/out.tif
check output-directory-missing 5 'cannot create missing/out.tif: No such file or directory'            missing/out.tif "$docs/pages-g4.tif" missing/out.tif

# An interrupted run removes its temporary file. The trace slows the run so
# that it is still going when the signal comes. With job control, so that the
# background job does not start with SIGINT ignored.
set -m
"$tavrun" --trace --chunk-bytes 1 "$docs/wide.pbm" interrupted.tif > /dev/null 2>&1 &
pid=$!
for _ in $(seq 200); do
  [ -n "$(find . -name 'interrupted.tif.tavrun-*')" ] && break
  sleep 0.05
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
set +m
if [ "$status" -ne 130 ] || [ -e interrupted.tif ] || [ -n "$(find . -name '*.tavrun-*')" ]; then
  echo "FAIL interrupted: exit status $status, files: $(ls)"
  failures=$((failures + 1))
else
  echo "ok   interrupted: nothing left behind"
fi

[ "$failures" -eq 0 ] || { echo "$failures error cases failed"; exit 1; }
