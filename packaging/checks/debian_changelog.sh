#!/usr/bin/env bash
# changelog.sh, which turns CHANGELOG.md into the packages' Debian changelog:
# a changelog of several releases read back by dpkg-parsechangelog, and each
# kind of CHANGELOG.md it refuses.
set -euo pipefail
convert=$(dirname "$0")/../deb/changelog.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "debian_changelog: $*" >&2; exit 1; }
maintainer="A Maintainer <someone@tavrunpack.example>"

cat >"$work/CHANGELOG.md" <<'MD'
# Changelog

Text before the first release is not part of any entry.

## [Unreleased]

### Added

- Not released yet, so not in the packages' changelog.

## [1.1.0] - 2027-03-02

### Added

- A change whose text runs on over several lines of the Markdown file and so
  over more than one line of the Debian changelog too, wrapped below 80 columns.

### Fixed

- A fix.

## [1.0.0] - 2026-12-25

- An item under no heading.
MD
bash "$convert" "$work/CHANGELOG.md" tavrunpack 1.1.0 "$maintainer" >"$work/changelog" ||
  fail "a good CHANGELOG.md was refused"
parse() { dpkg-parsechangelog -l "$work/changelog" "$@"; }
[ "$(parse -S Version)" = 1.1.0 ] || fail "newest entry $(parse -S Version), not 1.1.0"
[ "$(parse -S Source)" = tavrunpack ] || fail "source $(parse -S Source)"
[ "$(parse -S Maintainer)" = "$maintainer" ] || fail "maintainer $(parse -S Maintainer)"
[ "$(parse -S Date)" = "Tue, 02 Mar 2027 00:00:00 +0000" ] || fail "date $(parse -S Date)"
versions=$(parse --all --format rfc822 | sed -n 's/^Version: //p' | tr '\n' ' ')
[ "$versions" = "1.1.0 1.0.0 " ] || fail "entries $versions"
changes=$(parse -S Changes)
for line in '  * Added:' '    - A change whose text runs on over several lines of the Markdown file and' \
            '      so over more than one line of the Debian changelog too, wrapped below' \
            '  * Fixed:' '    - A fix.'; do
  grep -qxF "$line" <<<"$changes" || fail "the newest entry lacks the line '$line':
$changes"
done
! grep -q 'Not released\|Text before' "$work/changelog" || fail "text outside the releases went in"
grep -qxF '  * An item under no heading.' "$work/changelog" || fail "an item under no heading is not an item"
long=$(awk 'length > 80' "$work/changelog")
[ -z "$long" ] || fail "lines over 80 columns: $long"

# What it refuses, each with a message naming the fault.
refused() {  # case name, expected message part, then the Markdown
  local name=$1 expected=$2
  printf '%s\n' "$3" >"$work/$name.md"
  local status=0
  bash "$convert" "$work/$name.md" tavrunpack 1.1.0 "$maintainer" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  [ "$status" -ne 0 ] || fail "$name: accepted"
  grep -qF "$expected" "$work/$name.err" || fail "$name: said '$(cat "$work/$name.err")', not '$expected'"
}
refused older-newest "the newest released section is '1.0.0', not 1.1.0" '## [1.0.0] - 2026-12-25
- A change.'
refused no-release "the newest released section is 'none', not 1.1.0" '## [Unreleased]
- A change.'
refused bad-heading "not a version heading, a ### heading or a - item: ## Version 1.1.0" '## Version 1.1.0
- A change.'
refused stray-text "not a version heading, a ### heading or a - item: * a star item" '## [1.1.0] - 2027-03-02
* a star item'
refused bad-date "2027-02-30 is not a date" '## [1.1.0] - 2027-02-30
- A change.'
status=0
bash "$convert" "$work/absent.md" tavrunpack 1.1.0 "$maintainer" >/dev/null 2>"$work/absent.err" || status=$?
[ "$status" -ne 0 ] && grep -qF "absent.md: cannot be read" "$work/absent.err" || fail "a missing CHANGELOG.md: $(cat "$work/absent.err")"
echo "debian_changelog: entries, wrapping and six refusals as expected"
