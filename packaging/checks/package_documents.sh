# The documents of an unpacked package, shared by the Windows and Linux
# package checks (sourced; they define fail).
#   check_documents ROOT README LICENCES
# README (relative to ROOT) names files and folders in `...`; each one
# that is a relative path must be in the package, from ROOT or from
# README's folder: no file of the source tree only. Every licence text THIRD-PARTY-NOTICES.md names must be in LICENCES,
# and neither the guide nor the protocol page may send the reader to the
# sources.
check_documents() {
  local root=$1 readme=$2 licences=$3 token path doc notices
  [ -f "$root/$readme" ] || fail "the package has no $readme"
  while IFS= read -r token; do
    path=${token//\\//}
    path=${path#./}
    case $path in
      *'<'* | *'*'* | /* | *' '* | -* | *=* | http* | *://* | [A-Z][A-Z_]*/*) continue ;;  # patterns, placeholders, absolute paths, options
    esac
    [[ $path == */* || $token == ./* ]] || continue
    [ -e "$root/$path" ] || [ -e "$root/$(dirname "$readme")/$path" ] ||
      fail "$readme names $token, which the package does not hold"
  done < <(grep -o '`[^`]*`' "$root/$readme" | tr -d '`' | grep -v '^[[:space:]]*$' | sort -u)

  notices=$(find "$root" -name THIRD-PARTY-NOTICES.md | head -1)
  [ -n "$notices" ] || fail "the package has no THIRD-PARTY-NOTICES.md"
  while IFS= read -r token; do
    [ -f "$root/$licences/${token#licenses/}" ] || fail "THIRD-PARTY-NOTICES.md names $token, which the package does not hold"
  done < <(grep -o 'licenses/[A-Za-z0-9_.-]*\.txt' "$notices" | sort -u)

  for doc in $(find "$root" -name integration.md -o -name protocol.md); do
    if grep -o '`[^`]*`' "$doc" | grep -E '`(\./run-|filter/|convert/[a-z_]+\.cpp|docs/|tools/|ci/steps)'; then
      fail "$(basename "$doc") sends the reader to files of the source tree"
    fi
  done
}
