#!/usr/bin/env bash
# Makes the inputs of the round trips of the further input formats in DIR,
# from the rendered documents in DOCUMENTS: one page of the PDF as PNG of
# every bilevel kind (1-bit grey, interlaced, 2-, 8- and 16-bit grey with
# only black and white, 8-bit interlaced, 1-bit palettes in both orders),
# written by netpbm (libpng); two pages as PAM BLACKANDWHITE; the two-page
# G4 file as 1-bit palette TIFFs in both orders; the page as RGB PNG of 8
# and 16 bits and 8-bit grey TIFF, both polarities, LZW with a predictor;
# and inputs that must be refused as not bilevel.
# Usage: prepare_input_formats.sh DIR DOCUMENTS IMAGE_TOOL
set -euo pipefail
dir=$1 docs=$2 image_tool=$3
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
pamsplit -quiet "$docs/document-200.pbm" split-%d.pbm
mv split-1.pbm page.pbm
cat split-2.pbm split-3.pbm > two.pbm
rm -f split-*.pbm

printf 'P3\n2 1\n255\n0 0 0 255 255 255\n' > black-white.ppm
printf 'P3\n2 1\n255\n255 255 255 0 0 0\n' > white-black.ppm
grey() { pamdepth "$1" page.pbm 2>/dev/null; }
pnmtopng page.pbm > grey1.png
pnmtopng -interlace page.pbm > grey1-interlaced.png
grey 3 | pamtopng > grey2.png
grey 255 | pamtopng > grey8.png
grey 255 | pamtopng -interlace > grey8-interlaced.png
grey 65535 | pamtopng > grey16.png
ppmtoppm < page.pbm | pnmtopng -palette=black-white.ppm > palette-black-white.png
ppmtoppm < page.pbm | pnmtopng -palette=white-black.ppm > palette-white-black.png
pamtopam < two.pbm > two.pam
# Black and white stored as colour and as 8-bit grey, as netpbm writes them.
ppmtoppm < page.pbm | pamtopng > rgb8.png
ppmtoppm < page.pbm | pamdepth 65535 | pamtopng > rgb16.png
for png in rgb8:8 rgb16:16; do
  [ "$(od -An -tu1 -j24 -N2 "${png%:*}.png" | tr -s ' ')" = " ${png#*:} 2" ] || { echo "${png%:*}.png is not RGB"; exit 1; }
done
pamtotiff page.pbm > page.tif  # their picture and resolution, in 1 bit
grey 255 | pamtotiff > grey8.tif 2>/dev/null
grey 255 | pamtotiff -miniswhite > grey8-miniswhite.tif 2>/dev/null
grey 255 | pamtotiff -lzw -predictor=2 -rowsperstrip=7 > grey8-lzw.tif 2>/dev/null

"$image_tool" palette "$docs/pages-g4.tif" palette-black-white.tif black-white
"$image_tool" palette "$docs/pages-g4.tif" palette-white-black.tif white-black

# Not bilevel: a grey value, colour, palettes of black and red, PAM grey.
pgmmake 0.5 20 10 | pamtopng > grey-values.png
ppmmake red 20 10 | pamtopng > rgb.png
pbmmake -gray 20 10 | ppmtoppm | ppmchange white red > black-red.ppm
pnmtopng -palette=<(printf 'P3\n2 1\n255\n0 0 0 255 0 0\n') black-red.ppm > palette-black-red.png
pamtotiff -indexbits=1 black-red.ppm > palette-black-red.tif 2>/dev/null
pgmmake 0.5 20 10 | pamtopam > grey.pam
