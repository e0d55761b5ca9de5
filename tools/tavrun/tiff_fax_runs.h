// CCITT-coded TIFF lines (modified Huffman, G3, G4) taken as the decoder's
// own runs: libtiff's CCITT decoder finds the runs of each line and calls a
// fill function to paint them into the line's bits, which the tool would
// then scan for the changes again. The fill function set here (libtiff's
// TIFFTAG_FAXFILLFUNC) turns the runs into the line's run list instead,
// and paints nothing.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

class FaxRuns {
public:
    FaxRuns() = default;
    ~FaxRuns();
    FaxRuns(const FaxRuns&) = delete;
    FaxRuns& operator=(const FaxRuns&) = delete;

    // For the current directory of `tiff`, stored in strips and CCITT-coded:
    // installs the fill function and returns true. Else false, and the lines
    // are read as bits.
    bool Install(TIFF* tiff, uint16_t compression, uint32_t width);
    // Before each TIFFReadScanline.
    void Arm();
    // After it: true with the line's run list when the decoder handed over
    // the line's runs (then the line's bits were not painted).
    bool Take(std::vector<int32_t>& runList);

private:
    friend void FillFromRuns(unsigned char*, uint32_t*, uint32_t*, uint32_t);
    void Runs(uint32_t* runs, uint32_t* end, uint32_t width);

    std::vector<int32_t> room_;
    size_t size_ = 0;
    bool took_ = false;
};
