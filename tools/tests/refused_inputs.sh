#!/usr/bin/env bash
# Inputs of the further formats that are not bilevel: each must end the run
# with exit status 1, its one-line message, and no output.
# Usage: refused_inputs.sh TAVRUN FORMATS-DIR WORKDIR
set -euo pipefail
tavrun=$(realpath "$1") formats=$(realpath "$2") work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
while IFS='|' read -r input pattern; do
  [ -n "$input" ] || continue
  status=0
  "$tavrun" "$formats/$input" out.tif 2> stderr.txt || status=$?
  if [ "$status" -ne 1 ] || ! grep -Eqx "tavrun: $formats/$input: $pattern" stderr.txt || [ -e out.tif ]; then
    echo "FAIL $input: exit status $status: $(cat stderr.txt)"
    failures=$((failures + 1))
  else
    echo "ok   $input: $(cat stderr.txt)"
  fi
  rm -f out.tif
done <<'CASES'
grey-values.png|page 1, line 1: not bilevel \(pixel 0 is grey 128, neither black nor white\)
rgb.png|page 1, line 1: not bilevel \(pixel 0 is \(255, 0, 0\), neither black nor white\)
palette-black-red.png|page 1, line 1: not bilevel \(pixel 0 is palette entry 1, neither black nor white\)
palette-black-red.tif|page 1 skipped: not bilevel \(a palette of \(0, 0, 0\) and \(65535, 0, 0\), not black and white\)
grey.pam|page 1: not bilevel \(tuple type GRAYSCALE, depth 1, maxval 255; BLACKANDWHITE, 1, 1 are read\)
CASES
[ "$failures" -eq 0 ] || { echo "$failures refused inputs failed"; exit 1; }
