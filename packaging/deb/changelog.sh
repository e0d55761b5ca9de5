#!/usr/bin/env bash
# Writes CHANGELOG.md as a Debian changelog, the form dpkg and lintian read
# from /usr/share/doc/PACKAGE/changelog.gz:
#   changelog.sh CHANGELOG.md SOURCE-PACKAGE VERSION "Name <address>" > changelog
# Every released section becomes an entry, newest first; its "### Added" and
# the like become items with the section's changes under them. The newest
# entry must be VERSION, so no package goes out with a changelog that stops
# at an older release.
set -euo pipefail
markdown=$1 package=$2 version=$3 maintainer=$4
fail() { echo "changelog.sh: $markdown: $*" >&2; exit 1; }
[ -r "$markdown" ] || fail "cannot be read"

# One line per piece: "V version date", "H heading", "I item text" (an
# item's continuation lines joined to it); the unreleased section is left out.
pieces=$(awk '
  function flush() { if (item != "") print "I " item; item = "" }
  /^## / {
    flush()
    released = 0
    if (match($0, /^## \[[^]]+\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/)) {
      line = $0; sub(/^## \[/, "", line); split(line, part, /\] - /)
      print "V " part[1] " " part[2]; released = 1
    } else if ($0 !~ /^## \[Unreleased\]/) {
      print "X " $0
    }
    next
  }
  !released { next }
  /^### / { flush(); heading = $0; sub(/^### +/, "", heading); print "H " heading; next }
  /^- / { flush(); item = substr($0, 3); next }
  /^  +[^ ]/ && item != "" { text = $0; sub(/^ +/, "", text); item = item " " text; next }
  /^[ \t]*$/ { flush(); next }
  { flush(); print "X " $0 }
  END { flush() }
' "$markdown")

bad=$(grep '^X ' <<<"$pieces" | head -1 | cut -c3-) || true
[ -z "$bad" ] || fail "not a version heading, a ### heading or a - item: $bad"
newest=$(grep -m1 '^V ' <<<"$pieces" | cut -d' ' -f2) || true
[ "$newest" = "$version" ] || fail "the newest released section is '${newest:-none}', not $version"

# Items wrapped at 78 columns, as Debian's changelogs are.
wrap() {  # indent-of-first-line indent-of-the-rest text
  fold -s -w $((78 - ${#2})) <<<"$3" | sed -e 's/ *$//' -e "1s/^/$1/" -e "2,\$s/^/$2/"
}
entry_open=0
close_entry() {
  [ "$entry_open" -eq 1 ] || return 0
  printf '\n -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "$entry_date 00:00:00 UTC")"
  entry_open=0
}
while IFS= read -r piece; do
  kind=${piece%% *} rest=${piece#* }
  case $kind in
    V)
      close_entry
      [ -n "${first_done:-}" ] && echo
      first_done=1
      entry_date=${rest#* }
      LC_ALL=C date -u -d "$entry_date" >/dev/null 2>&1 || fail "$entry_date is not a date"
      printf '%s (%s) unstable; urgency=medium\n\n' "$package" "${rest%% *}"
      entry_open=1 items_under_heading=0 ;;
    H) wrap '  * ' '    ' "$rest:"; items_under_heading=1 ;;
    I)
      if [ "$items_under_heading" -eq 1 ]; then wrap '    - ' '      ' "$rest"
      else wrap '  * ' '    ' "$rest"; fi ;;
  esac
done <<<"$pieces"
close_entry
