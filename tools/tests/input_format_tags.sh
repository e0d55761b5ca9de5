#!/usr/bin/env bash
# What the further formats tell the output besides pixels: the pages of a
# PAM numbered as those of a PBM (0/0, 1/0: the count not known ahead), and
# a PNG's pHYs of 11811 pixels per metre given as 300 dpi.
# Usage: input_format_tags.sh TAVRUN IMAGE_TOOL FORMATS-DIR WORKDIR
set -euo pipefail
tavrun=$1 image_tool=$2 formats=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$tavrun" "$formats/two.pam" pam.tif
"$tavrun" "$formats/two.pbm" pbm.tif
pages() { "$image_tool" tags "$1" | sed -E 's/.* page-number ([^ ]+) .*/\1/' | tr '\n' ' '; }
[ "$(pages pam.tif)" = "0/0 1/0 " ] || { echo "PAM pages numbered $(pages pam.tif), expected 0/0 1/0"; exit 1; }
[ "$(pages pam.tif)" = "$(pages pbm.tif)" ] || { echo "PAM pages $(pages pam.tif), PBM pages $(pages pbm.tif)"; exit 1; }
pnmtopng -size="11811 11811 1" "$formats/page.pbm" > phys.png
"$tavrun" phys.png phys.tif
"$image_tool" tags phys.tif | grep -q '^resolution 300.000000x300.000000/2 ' ||
  { echo "PNG resolution: $("$image_tool" tags phys.tif)"; exit 1; }
"$image_tool" compare "$formats/page.pbm" phys.tif --output-tags
