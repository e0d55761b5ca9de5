#!/usr/bin/env bash
# One input through tavrun, with whole lines and with 7-byte MSG_DATA chunks,
# written as TIFF (and as PBM from whole lines). Every output must decode (image_tool: libtiff
# and its own PBM parser) to exactly EXPECTED's picture; the TIFFs must be
# uncompressed with 0 = white and keep a TIFF input's resolution. With VIA
# (runs or rlb) the input first goes to that run-list form and the second
# pass starts from there. CHUNKS (environment) overrides "whole 7".
# Usage: round_trip.sh TAVRUN IMAGE_TOOL INPUT EXPECTED WORKDIR [VIA]
set -euo pipefail
tavrun=$1 image_tool=$2 input=$3 expected=$4 work=$5 via=${6:-}
rm -rf "$work"
mkdir -p "$work"
same_resolution=()
if [ -n "$via" ]; then
  "$tavrun" "$input" "$work/input.$via"
  input=$work/input.$via
elif [[ $input == *.tif ]]; then
  same_resolution=(--same-resolution)
fi
for chunks in ${CHUNKS:-whole 7}; do
  options=()
  [ "$chunks" = whole ] || options=(--chunk-bytes "$chunks")
  out=$work/out-$chunks
  "$tavrun" "${options[@]}" "$input" "$out.tif"
  "$image_tool" compare "$expected" "$out.tif" --output-tags "${same_resolution[@]}"
  if [ "$chunks" = whole ]; then
    "$tavrun" "$input" "$out.pbm"
    "$image_tool" compare "$expected" "$out.pbm"
  fi
done
rm -rf "$work"
