// A colour map holds 16-bit values; some writers put 8-bit ones in it, which
// shows when no value is above 255 (libtiff's own tools take it so), and
// then white is 255.
#include "tools/tavrun/tiff_palette.h"

#include <algorithm>

std::string BilevelPalettePhotometric(TIFF* tiff, uint16_t& photometric) {
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        return "a palette page without a colour map";
    }
    uint16_t top = 0;
    for (int i = 0; i < 2; ++i) top = std::max({top, red[i], green[i], blue[i]});
    const uint16_t white = top <= 255 ? 255 : 65535;
    auto colour = [&](int i) -> int {  // 0 black, 1 white, -1 neither
        if (red[i] == 0 && green[i] == 0 && blue[i] == 0) return 0;
        if (red[i] == white && green[i] == white && blue[i] == white) return 1;
        return -1;
    };
    int first = colour(0);
    int second = colour(1);
    if (first < 0 || second < 0 || first == second) {
        auto text = [&](int i) {
            std::string rgb = std::to_string(red[i]);
            rgb += ", " + std::to_string(green[i]);
            rgb += ", " + std::to_string(blue[i]);
            return '(' + rgb + ')';
        };
        return "not bilevel (a palette of " + text(0) + " and " + text(1) + ", not black and white)";
    }
    photometric = first == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    return "";
}
