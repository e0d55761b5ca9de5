// A page stored turned or mirrored (TIFF's Orientation 2 to 8), held whole
// and handed out upright, row by row: what viewers show and what PBM
// readers expect, since PBM has no way to say how its rows lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "row 0 top, column 0 left" and so on, for orientations 1 to 8.
std::string OrientationText(uint16_t orientation);

class UprightPage {
public:
    // True when rows stored with `orientation` must be reordered to stand
    // upright (2 to 8; 0, none given, and 1 are upright already).
    static bool NeedsTurning(uint16_t orientation) { return orientation >= 2 && orientation <= 8; }

    // A ToolError naming `output` when the page is too large to hold.
    void Begin(uint32_t width, uint32_t height, uint16_t orientation, const std::string& output, int pageNumber);
    // The next stored row, packed, a 1 bit black.
    void AddRow(const uint8_t* row);
    // Upright dimensions: width and height swap for 5 to 8.
    uint32_t Width() const { return transposed_ ? height_ : width_; }
    uint32_t Height() const { return transposed_ ? width_ : height_; }
    // Upright row `y` (once every stored row was added), packed, padding 0.
    const std::vector<uint8_t>& Row(uint32_t y);

private:
    bool Pixel(uint32_t column, uint32_t row) const {
        return (stored_[size_t{row} * rowBytes_ + column / 8] >> (7 - column % 8)) & 1u;
    }

    uint32_t width_ = 0;   // stored
    uint32_t height_ = 0;  // stored
    uint16_t orientation_ = 1;
    bool transposed_ = false;
    size_t rowBytes_ = 0;
    uint32_t added_ = 0;
    std::vector<uint8_t> stored_;
    std::vector<uint8_t> row_;
};
