#!/usr/bin/env bash
# What the user may not write, as cp and a shell redirection treat it: a
# write-protected OUTPUT is refused (exit 5, left as it was) unless --force
# replaces it; a writable file in a read-only directory is written in place;
# a file with hard links keeps them; and when the scratch file beside OUTPUT
# is what cannot be made, the message says so. Run as an unprivileged user
# (root may write anything): as nobody when the suite runs as root.
# Usage: write_protection.sh TAVRUN DOCUMENTS-DIR WORKDIR
set -euo pipefail
tavrun=$1 docs=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
if [ "$(id -u)" -eq 0 ]; then
  if ! command -v setpriv > /dev/null; then echo "skip: root without setpriv"; exit 0; fi
  user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  # Under valgrind, whose logs only root may write, tavrun cannot start as nobody.
  if ! user "$tavrun" --version > /dev/null 2>&1; then echo "skip: tavrun does not start as nobody"; exit 0; fi
else
  user() { "$@"; }
fi
failures=0
fail() { echo "FAIL $*"; sed 's/^/  stderr: /' stderr.txt; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

cp "$docs/manpage-200.pbm" in.pbm
"$tavrun" in.pbm want.pbm
mkdir rodir tmp
printf 'old\n' > protected.pbm
chmod 444 protected.pbm
printf 'old\n' > rodir/writable.pbm
printf 'old\n' > rodir/writable.tif
printf 'old\n' > rodir/protected.pbm
chmod 444 rodir/protected.pbm
printf 'old\n' > linked.pbm
ln linked.pbm other-name.pbm
[ "$(id -u)" -ne 0 ] || chown -R 65534:65534 .
chmod 555 rodir
export TMPDIR=$work/tmp
leftovers() { find . -name '*.tavrun-*' -o -path './tmp/*' | tr '\n' ' '; }

# refused NAME OUTPUT PATTERN [OPTIONS...]: exit 5, one message, OUTPUT unchanged.
refused() {
  local name=$1 output=$2 pattern=$3 status=0 before=""
  shift 3
  [ -e "$output" ] && before=$(cat "$output")
  user "$tavrun" "$@" in.pbm "$output" 2> stderr.txt || status=$?
  if [ "$status" -ne 5 ] || ! grep -Eqx "tavrun: $pattern" stderr.txt || [ "$(cat "$output" 2> /dev/null)" != "$before" ] ||
     [ -n "$(leftovers)" ]; then
    fail "$name: exit status $status, left: $(leftovers)"
  else
    ok "$name: $(cat stderr.txt)"
  fi
}
# written NAME OUTPUT [OPTIONS...]: exit 0, OUTPUT holds the conversion.
written() {
  local name=$1 output=$2 status=0
  shift 2
  user "$tavrun" "$@" in.pbm "$output" 2> stderr.txt || status=$?
  if [ "$status" -ne 0 ] || ! cmp -s want.pbm "$output" || [ -n "$(leftovers)" ]; then
    fail "$name: exit status $status, left: $(leftovers)"
  else
    ok "$name"
  fi
}

refused write-protected protected.pbm 'cannot write protected.pbm: Permission denied \(it is write-protected; --force replaces it\)'
written forced protected.pbm --force
[ "$(stat -c %a protected.pbm)" = 444 ] || fail "forced: the mode was not kept"
written read-only-directory rodir/writable.pbm
# TIFF, which libtiff writes by seeking, likewise.
status=0
user "$tavrun" in.pbm rodir/writable.tif 2> stderr.txt || status=$?
"$tavrun" rodir/writable.tif check.pbm 2> /dev/null && cmp -s want.pbm check.pbm && [ "$status" -eq 0 ] &&
  [ -z "$(leftovers)" ] && ok "read-only directory, TIFF" || fail "read-only directory, TIFF: status $status"
refused read-only-directory-new rodir/new.pbm 'cannot create rodir/new.pbm: Permission denied'
refused read-only-directory-protected rodir/protected.pbm 'cannot write rodir/protected.pbm: Permission denied \(it is write-protected; --force replaces it\)'
refused forced-read-only-directory rodir/protected.pbm 'cannot create a scratch file beside rodir/protected.pbm: Permission denied' --force
written hard-link linked.pbm
[ "$(stat -c %i linked.pbm)" = "$(stat -c %i other-name.pbm)" ] && cmp -s want.pbm other-name.pbm || fail "hard link: broken"
# The scratch directory that a file in a read-only directory needs is named when it is missing.
status=0
TMPDIR=$work/missing user "$tavrun" in.pbm rodir/writable.pbm 2> stderr.txt || status=$?
[ "$status" -eq 5 ] && grep -qx "tavrun: cannot create a scratch file in $work/missing/ (TMPDIR) for rodir/writable.pbm: No such file or directory" stderr.txt &&
  ok "no scratch directory: $(cat stderr.txt)" || fail "no scratch directory: status $status"

chmod 755 rodir
[ "$failures" -eq 0 ] || { echo "$failures write-protection cases failed"; exit 1; }
