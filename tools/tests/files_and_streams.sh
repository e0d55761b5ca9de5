#!/usr/bin/env bash
# Where tavrun reads and writes, as users of converters expect: devices and
# FIFOs written as they are (TIFF assembled in a scratch file and copied),
# symbolic links kept with their target replaced, an existing file's mode
# kept, "-" for standard input and output in every format, and no scratch
# file left after a signal, a closed pipe or a write error; signals ignored
# by the caller stay ignored.
# Usage: files_and_streams.sh TAVRUN IMAGE_TOOL DOCUMENTS-DIR WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 docs=$3 work=$4
rm -rf "$work"
mkdir -p "$work/tmp" "$work/real" "$work/dir"
cd "$work"
export TMPDIR=$work/tmp
tif=$docs/pages-g4.tif

failures=0
fail() { echo "FAIL $*"; [ -s stderr.txt ] && sed 's/^/  stderr: /' stderr.txt; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
# No scratch file anywhere: beside outputs, or in TMPDIR.
leftovers() { find . -name '*.tavrun-*' -o -path './tmp/*' | tr '\n' ' '; }

# The outputs written to plain files, to compare with.
for format in tiff pbm runs runs-binary; do "$tavrun" -f "$format" "$tif" "want.$format"; done

# Devices stay devices; /dev/full reports the system's reason.
for format in tiff pbm; do
  status=0
  "$tavrun" -f "$format" "$tif" /dev/null 2> stderr.txt || status=$?
  if [ "$status" -ne 0 ] || [ ! -c /dev/null ]; then fail "/dev/null as $format: status $status"; else ok "/dev/null as $format"; fi
  status=0
  "$tavrun" -f "$format" "$tif" /dev/full 2> stderr.txt || status=$?
  if [ "$status" -ne 5 ] || [ "$(cat stderr.txt)" != "tavrun: cannot write /dev/full: No space left on device" ] ||
     [ -n "$(leftovers)" ]; then
    fail "/dev/full as $format: status $status"
  else
    ok "/dev/full as $format: $(cat stderr.txt)"
  fi
done

# A FIFO as OUTPUT and as INPUT.
mkfifo fifo
for format in tiff pbm; do
  cat fifo > "got.$format" &
  reader=$!
  "$tavrun" -f "$format" "$tif" fifo
  wait "$reader"
  if [ -p fifo ] && cmp -s "want.$format" "got.$format"; then ok "FIFO output as $format"; else fail "FIFO output as $format"; fi
  cat "want.$format" > fifo &
  "$tavrun" fifo got.pbm
  wait
  if "$image_tool" compare "$tif" got.pbm > /dev/null; then ok "FIFO input from $format"; else fail "FIFO input from $format"; fi
done

# Standard output in every format, standard input from a pipe in every format.
for format in tiff pbm runs runs-binary; do
  "$tavrun" -f "$format" "$tif" - > "got.$format"
  if cmp -s "want.$format" "got.$format"; then ok "standard output as $format"; else fail "standard output as $format"; fi
  cat "want.$format" | "$tavrun" -f pbm - got.pbm
  if "$image_tool" compare "$tif" got.pbm > /dev/null; then ok "standard input from $format"; else fail "standard input from $format"; fi
done
"$tavrun" -f pbm "$tif" /dev/stdout | cat > got.pbm
if [ -L /dev/stdout ] && cmp -s want.pbm got.pbm; then ok "/dev/stdout into a pipe"; else fail "/dev/stdout into a pipe"; fi
# /dev/stdout redirected to a file: written after what the shell wrote there, in either format.
for format in pbm tiff; do
  { echo header; "$tavrun" -f "$format" "$tif" /dev/stdout; } > got.txt
  { echo header; cat "want.$format"; } > want.txt
  if [ -L /dev/stdout ] && cmp -s want.txt got.txt; then ok "/dev/stdout into a file as $format"; else fail "/dev/stdout into a file as $format"; fi
done
# -v makes way for an output on standard output: its summary goes to standard error.
"$tavrun" -v -f pbm "$tif" - > got.pbm 2> summary.txt
if cmp -s want.pbm got.pbm && grep -q '^  wrote     standard output: PBM, 2 pages' summary.txt; then
  ok "-v with standard output"
else
  fail "-v with standard output: $(cat summary.txt)"
fi
# No room for a scratch file: the reason, the scratch directory named, and
# exit status 5 (a file could not be written). Valgrind needs TMPDIR for
# files of its own, so under it tavrun cannot even start: then these two are
# left out.
if TMPDIR=$work/missing "$tavrun" --version > /dev/null 2>&1; then
  status=0
  TMPDIR=$work/missing "$tavrun" -f tiff "$tif" - > /dev/null 2> stderr.txt || status=$?
  [ "$status" -eq 5 ] && grep -qx "tavrun: cannot create a scratch file in $work/missing/ (TMPDIR) for standard output: No such file or directory" stderr.txt &&
    ok "no scratch file for standard output: $(cat stderr.txt)" || fail "no scratch file for standard output: status $status"
  status=0
  TMPDIR=$work/missing "$tavrun" - got.pbm < "$tif" 2> stderr.txt || status=$?
  [ "$status" -eq 5 ] && grep -qx "tavrun: cannot create a scratch copy of standard input in $work/missing/ (TMPDIR): No such file or directory" stderr.txt &&
    ok "no scratch copy of standard input: $(cat stderr.txt)" || fail "no scratch copy of standard input: status $status"
else
  echo "skip no room for a scratch file: tavrun does not start without TMPDIR (under valgrind)"
fi
# A scratch file that cannot grow (the file size limit, SIGXFSZ ignored, as
# a full disk would): named with its folder, not taken for the output.
for input in tif pipe; do
  status=0
  if [ "$input" = tif ]; then
    (ulimit -f 64; trap '' XFSZ; exec "$tavrun" -f tiff "$docs/manpage-300.tif" - > /dev/null 2> "$work/stderr.txt") || status=$?
    pattern="tavrun: cannot write the scratch file $work/tmp/tavrun-[A-Za-z0-9]{6} for standard output: File too large.*"
  else
    (ulimit -f 64; trap '' XFSZ; cat "$docs/manpage-300.tif" "$docs/manpage-300.tif" "$docs/manpage-300.tif" |
      exec "$tavrun" - out.pbm 2> "$work/stderr.txt") || status=$?
    pattern="tavrun: cannot write the scratch copy $work/tmp/tavrun-input-[A-Za-z0-9]{6} of standard input: File too large"
  fi
  [ "$status" -eq 5 ] && grep -Eqx "$pattern" stderr.txt && [ -z "$(leftovers)" ] &&
    ok "scratch file past the size limit ($input): $(cat stderr.txt)" || fail "scratch file past the size limit ($input): status $status"
done

# A symbolic link keeps pointing at the replaced file; an existing file keeps
# its mode; a new file gets the one the umask gives.
printf 'old\n' > real/target.pbm
chmod 640 real/target.pbm
ln -s real/target.pbm link.pbm
ln -s real/new.pbm dangling.pbm
umask 022
"$tavrun" "$tif" link.pbm
"$tavrun" "$tif" dangling.pbm
"$tavrun" "$tif" fresh.pbm
if [ -L link.pbm ] && [ "$(readlink link.pbm)" = real/target.pbm ] && cmp -s want.pbm real/target.pbm &&
   [ "$(stat -c %a real/target.pbm)" = 640 ] && [ -L dangling.pbm ] && cmp -s want.pbm real/new.pbm &&
   [ "$(stat -c %a fresh.pbm)" = 644 ]; then
  ok "links kept, modes kept"
else
  fail "links and modes: $(ls -l link.pbm dangling.pbm real fresh.pbm)"
fi
status=0
"$tavrun" "$tif" dir 2> stderr.txt -f pbm || status=$?
[ "$status" -eq 5 ] && grep -qx 'tavrun: cannot write dir: it is a directory' stderr.txt && ok "directory as OUTPUT" ||
  fail "directory as OUTPUT: status $status"

# Signals: each removes the scratch files (the spooled standard input and the
# TIFF assembled for standard output) and ends the run as the signal does;
# every signal whose default action ends a process that a user or the system
# sends, those that dump core too (with no core file); the faults (SIGSEGV,
# SIGABRT) are left to the sanitizers that watch the test runs. With job control, so that the background job does not
# start with SIGINT and SIGQUIT ignored. The trace to /dev/null and 1-byte
# chunks keep the run going.
set -m
ulimit -c 0
number=(INT 2 TERM 15 HUP 1 PIPE 13 QUIT 3 USR1 10 USR2 12 ALRM 14 VTALRM 26 PROF 27 XCPU 24 XFSZ 25 RTMIN 34)
for ((i = 0; i < ${#number[@]}; i += 2)); do
  signal=${number[i]}
  "$tavrun" --trace --chunk-bytes 1 "$docs/wide.pbm" interrupted.tif > /dev/null 2>&1 &
  pid=$!
  for _ in $(seq 200); do [ -n "$(leftovers)" ] && break; sleep 0.05; done
  kill -"$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  if [ "$status" -ne $((128 + number[i + 1])) ] || [ -e interrupted.tif ] || [ -n "$(leftovers)" ]; then
    fail "SIG$signal: exit status $status, left: $(leftovers)"
  else
    ok "SIG$signal: nothing left behind"
  fi
done
mkfifo slow
{ cat "$tif"; exec sleep 30; } > slow 2> /dev/null &
writer=$!
"$tavrun" -f tiff - - < slow > /dev/null 2>&1 &
pid=$!
for _ in $(seq 200); do [ -n "$(leftovers)" ] && break; sleep 0.05; done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
kill "$writer" 2> /dev/null || true
wait "$writer" 2> /dev/null || true
[ "$status" -eq 143 ] && [ -z "$(leftovers)" ] && ok "SIGTERM while spooling standard input" ||
  fail "SIGTERM while spooling: status $status, left: $(leftovers)"
# A signal the caller ignored (nohup, trap '') stays ignored: the run ends well.
(trap '' HUP; exec "$tavrun" --trace --chunk-bytes 4 "$docs/wide.pbm" survived.tif > /dev/null 2>&1) &
pid=$!
for _ in $(seq 200); do [ -n "$(leftovers)" ] && break; sleep 0.05; done
kill -HUP "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] && [ -s survived.tif ] && ok "ignored SIGHUP stays ignored" || fail "ignored SIGHUP: status $status"
set +m

# A reader that goes away: killed by SIGPIPE, or, with SIGPIPE ignored, a
# write error with the system's reason; no scratch file either way.
status=0
"$tavrun" --trace "$tif" closed.tif | head -1 > /dev/null || status=${PIPESTATUS[0]}
[ "$status" -eq 141 ] && [ ! -e closed.tif ] && [ -z "$(leftovers)" ] && ok "trace into a closed pipe" ||
  fail "trace into a closed pipe: status $status, left: $(leftovers)"
for format in tiff pbm; do
  status=0
  (trap '' PIPE; exec "$tavrun" -f "$format" "$docs/manpage-300.tif" - 2> "$work/stderr.txt") | head -c 1 > /dev/null ||
    status=${PIPESTATUS[0]}
  [ "$status" -eq 5 ] && grep -qx 'tavrun: cannot write standard output: Broken pipe' stderr.txt && [ -z "$(leftovers)" ] &&
    ok "$format into a closed pipe, SIGPIPE ignored: $(cat stderr.txt)" || fail "$format into a closed pipe: status $status"
done

# The file size limit with SIGXFSZ as it comes (ending the run): nothing left.
for format in tiff pbm; do
  status=0
  (ulimit -f 64; exec "$tavrun" -f "$format" "$docs/manpage-300.tif" big.out 2> "$work/stderr.txt") || status=$?
  [ "$status" -eq 153 ] && [ ! -e big.out ] && [ -z "$(leftovers)" ] && ok "$format past the file size limit, SIGXFSZ" ||
    fail "$format past the file size limit, SIGXFSZ: status $status, left: $(leftovers)"
done

# A write error from libtiff itself (the file size limit, with SIGXFSZ
# ignored so that the write fails with EFBIG): the reason, no leftovers.
for format in tiff pbm; do
  status=0
  (ulimit -f 64; trap '' XFSZ; exec "$tavrun" -f "$format" "$docs/manpage-300.tif" big.out 2> "$work/stderr.txt") || status=$?
  [ "$status" -eq 5 ] && grep -Eq '^tavrun: cannot write big.out: File too large' stderr.txt && [ ! -e big.out ] &&
    [ -z "$(leftovers)" ] && ok "$format past the file size limit: $(cat stderr.txt)" ||
    fail "$format past the file size limit: status $status, left: $(leftovers)"
done

[ "$failures" -eq 0 ] || { echo "$failures file and stream cases failed"; exit 1; }
