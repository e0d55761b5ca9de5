// CCITT-coded TIFF pages (modified Huffman, G3, G4) in strips, read a whole
// strip at a time, as libtiff's own tools read them, and taken as the
// decoder's own runs.
//
// A whole strip, because that is where the decoder's view of damage shows:
// when it meets the end of the coded data (or a code that ends it) inside a
// strip, decoding the strip stops and its remaining lines are left white,
// while a reader going line by line would go on decoding whatever follows
// into stripes.
//
// The decoder's runs, because libtiff's decoder finds the runs of each line
// and calls a fill function to paint them into the line's bits, which the
// tool would then scan for the changes again. The fill function set here
// (TIFFTAG_FAXFILLFUNC) keeps the runs as the line's run list instead and
// paints nothing (up to a budget per strip, past which it lets libtiff
// paint the lines and they are scanned as bits).
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FaxStrips {
public:
    FaxStrips() = default;
    ~FaxStrips();
    FaxStrips(const FaxStrips&) = delete;
    FaxStrips& operator=(const FaxStrips&) = delete;

    // For the current directory of `tiff`, stored in strips and CCITT-coded:
    // installs the fill function and returns true. Else false, and the page
    // is read otherwise. Called for every page; the memory is kept. `white`: the byte of an all-white packed row;
    // `fileSize`: the input's size in bytes (a strip's byte count may run
    // past it: then what the file holds of the strip is decoded).
    bool Install(TIFF* tiff, uint16_t compression, uint32_t width, uint32_t height, uint8_t white, uint64_t fileSize);

    enum class Line {
        Good,     // decoded as stored
        Damaged,  // decoded, but the decoder complained (the pixels are its guess)
        Lost,     // not decoded at all: white
    };
    // The run list of line `row` (from 0; lines are read in order); `reason`
    // says what went wrong unless Good.
    Line Read(uint32_t row, std::vector<int32_t>& runList, std::string& reason);

private:
    friend void FillFromRuns(unsigned char*, uint32_t*, uint32_t*, uint32_t);
    void Fill(unsigned char* buffer, uint32_t* runs, uint32_t* end, uint32_t width);
    void DecodeStrip(uint32_t strip);
    // Appends the runs' run list to positions_.
    void KeepRuns(uint32_t* runs, uint32_t* end, uint32_t width);

    using FillFunction = void (*)(unsigned char*, uint32_t*, uint32_t*, uint32_t);

    struct RowState {
        enum Kind : uint8_t { Missing, Runs, Painted } kind = Missing;
        size_t end = 0;       // Runs: where its elements end in positions_
        std::string message;  // what the decoder said while decoding it
    };

    TIFF* tiff_ = nullptr;
    FillFunction paint_ = nullptr;  // libtiff's own fill function
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t rowsPerStrip_ = 0;
    uint8_t white_ = 0;
    uint64_t fileSize_ = 0;
    size_t scanlineBytes_ = 0;
    size_t stripBytes_ = 0;
    std::unique_ptr<uint8_t[]> strip_;  // written only for painted lines
    size_t stripCapacity_ = 0;
    std::vector<uint8_t> raw_;          // a strip whose byte count runs past the file's end
    std::vector<uint8_t> whiteRow_;
    uint32_t stripFirstRow_ = 0;
    uint32_t stripRows_ = 0;
    bool stripDecoded_ = false;
    std::string stripError_;  // why lines were not decoded
    std::vector<RowState> rows_;
    std::vector<int32_t> positions_;  // the strip's run lists, one after another, in its first used_ elements
    size_t used_ = 0;
};
