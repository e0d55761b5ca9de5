/*
 * Carries a fixed set of text tags and the two page positions from one TIFF directory to another
 * by way of PageTags. Reading uses whichever directory is current, so it must come before the
 * source moves on.
 */
#include "tools/tavrun/page_tags.h"

namespace {

constexpr uint32_t kTextTags[] = {TIFFTAG_MAKE,   TIFFTAG_MODEL,     TIFFTAG_DATETIME,
                                  TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT, TIFFTAG_HOSTCOMPUTER};

}  // namespace

void ReadKeptTags(TIFF* tiff, PageTags& tags) {
    tags.text.clear();
    for (uint32_t tag : kTextTags) {
        const char* text = nullptr;
        // libtiff owns the text it returns; the entry holds its own copy. Absent tags leave no
        // entry.
        if (TIFFGetField(tiff, tag, &text) && text != nullptr) tags.text.emplace_back(tag, text);
    }
    float position = 0;
    if (TIFFGetField(tiff, TIFFTAG_XPOSITION, &position)) tags.xPosition = position;
    if (TIFFGetField(tiff, TIFFTAG_YPOSITION, &position)) tags.yPosition = position;
}

void WriteKeptTags(TIFF* tiff, const PageTags& tags) {
    for (const auto& [tag, text] : tags.text) TIFFSetField(tiff, tag, text.c_str());
    if (tags.xPosition) TIFFSetField(tiff, TIFFTAG_XPOSITION, *tags.xPosition);
    if (tags.yPosition) TIFFSetField(tiff, TIFFTAG_YPOSITION, *tags.yPosition);
}
