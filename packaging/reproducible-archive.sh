#!/usr/bin/env bash
# Makes an archive again from the folder cpack packed, so that the same files
# give the same bytes whoever packs them, wherever and whenever: entries in
# byte order of their names, every time SOURCE_DATE_EPOCH, owner root,
# modes 755 (folders and executables) or 644, no extra fields (ZIP) and no
# time or name in the gzip header.
#   reproducible-archive.sh modes FOLDER
#     the modes of everything in FOLDER made 755 or 644, before cpack packs it
#   reproducible-archive.sh pack FOLDER ARCHIVE EPOCH
#     FOLDER is the archive's top folder; ARCHIVE (.zip or .tar.gz) is replaced
# A .deb (FOLDER not used) keeps its members and their order; only their
# modes, owners and times in the ar container are made fixed, as ar's
# deterministic mode writes them.
set -euo pipefail
fixed_modes() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -perm /111 -exec chmod 755 {} +
  find "$1" -type f ! -perm /111 -exec chmod 644 {} +
}
if [ "$1" = modes ]; then
  fixed_modes "$2"
  exit 0
fi
folder=$2 archive=$3 epoch=$4
[[ $epoch =~ ^[0-9]+$ ]] || { echo "reproducible-archive: not a time: $epoch" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ $archive == *.deb ]]; then
  mapfile -t members < <(ar t "$archive")
  (cd "$work" && ar x "$archive" && ar rcD new.deb "${members[@]}")
  mv "$work/new.deb" "$archive"
  exit 0
fi
parent=$(dirname "$folder") top=$(basename "$folder")

fixed_modes "$folder"
find "$folder" -exec touch -h -d "@$epoch" {} +
(cd "$parent" && find "$top" -print0 | LC_ALL=C sort -z) >"$work/names"

case $archive in
  *.zip)
    # zip's times are local: UTC makes them the same everywhere.
    (cd "$parent" && tr '\0' '\n' <"$work/names" | TZ=UTC0 zip -q -X -9 -@ "$work/new.zip")
    mv "$work/new.zip" "$archive" ;;
  *.tar.gz)
    (cd "$parent" && tar --null --no-recursion --files-from="$work/names" --format=gnu \
       --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf -) | gzip -9 -n >"$work/new.tar.gz"
    mv "$work/new.tar.gz" "$archive" ;;
  *) echo "reproducible-archive: not a .zip or .tar.gz: $archive" >&2; exit 1 ;;
esac
