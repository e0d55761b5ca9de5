// The PNG reader, through libspng (errors come back as codes, so nothing
// jumps across the tool's frames). A pixel's colour is looked up from its
// sample: grey 0 is black and the largest grey white; a palette entry must
// be (0, 0, 0) or (255, 255, 255), in any order and number; an RGB pixel
// (0, 0, 0) or all three at their largest. A pixel of any
// other colour ends the run as not bilevel, naming its line. 1-bit images
// whose two values are black and white go through as stored, announced with
// the photometric interpretation that their value 0 means; the others are
// packed here with 1 bits black. Transparency (tRNS) is not looked at.
// Interlaced images are decoded whole before their first line goes out.
#include "tools/tavrun/png_source.h"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "tools/tavrun/platform.h"
#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/tool_error.h"

namespace {

enum Colour : uint8_t { BLACK, WHITE, OTHER };

class PngSource : public ImageSource {
public:
    PngSource(const std::string& path, std::unique_ptr<InputStream> in)
        : path_(path), in_(std::move(in)), size_(platform::RegularFileSize(in_->File())), ctx_(spng_ctx_new(0)) {
        if (ctx_ == nullptr) throw std::bad_alloc();
    }
    ~PngSource() override { spng_ctx_free(ctx_); }

    std::string FormatName() const override { return "PNG"; }
    int TotalPages() const override { return 1; }
    double Done() const override {
        if (interlaced_) return double(row_) / height_;
        return size_ > 0 ? std::min(1.0, double(in_->Position()) / double(size_)) : -1;
    }

    bool NextPage(PageHeader& header) override {
        if (started_) return false;
        started_ = true;
        Check(spng_set_image_limits(ctx_, uint32_t(MAX_WIDTH), uint32_t(INT32_MAX)), "");
        Check(spng_set_png_stream(ctx_, &PngSource::Read, this), "");
        spng_ihdr ihdr{};
        Check(spng_get_ihdr(ctx_, &ihdr), "");
        CheckDimensions(path_, 1, ihdr.width, ihdr.height);
        width_ = ihdr.width;
        height_ = ihdr.height;
        depth_ = ihdr.bit_depth;
        ReadColours(ihdr);

        header = PageHeader{};
        header.number = 1;
        header.width = width_;
        header.height = height_;
        header.compression = 1;
        // 1-bit pixels of black and white are sent as stored.
        asStored_ = depth_ == 1 && colours_[0] != OTHER && colours_[1] != OTHER && colours_[0] != colours_[1];
        header.photometric = asStored_ && colours_[0] == BLACK ? 1 : 0;
        ReadResolution(header.resolution);

        Check(spng_decoded_image_size(ctx_, SPNG_FMT_PNG, &imageBytes_), "");
        rowBytes_ = imageBytes_ / height_;
        interlaced_ = ihdr.interlace_method != 0;
        // An interlaced image is held whole, within the cap of what tavrun holds of a page.
        if (interlaced_ && imageBytes_ > MAX_PAGE_BUFFER_BYTES) {
            Fail(EXIT_BAD_INPUT, PageWhere(path_, 1) + ": an interlaced image of " + std::to_string(width_) + " x " +
                                     std::to_string(height_) + " pixels needs " + std::to_string(imageBytes_) +
                                     " bytes, more than the " + std::to_string(MAX_PAGE_BUFFER_BYTES >> 20) +
                                     " MiB tavrun holds of a page");
        }
        pixels_.assign(interlaced_ ? imageBytes_ : rowBytes_, 0);
        packed_.assign(BytesPerRow(width_), 0);
        Check(spng_decode_image(ctx_, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE), "");
        if (interlaced_) {
            // Every pass, each row into its place in the whole image.
            for (;;) {
                spng_row_info info{};
                int error = spng_get_row_info(ctx_, &info);
                if (error == SPNG_EOI) break;
                Check(error, "");
                error = spng_decode_row(ctx_, pixels_.data() + size_t{info.row_num} * rowBytes_, rowBytes_);
                if (error == SPNG_EOI) break;
                Check(error, ", line " + std::to_string(info.row_num + 1));
            }
        }
        return true;
    }

    void NextLine(std::vector<int32_t>& runList) override {
        const uint8_t* row;
        if (interlaced_) {
            row = pixels_.data() + size_t{row_} * rowBytes_;
        } else {
            int error = spng_decode_row(ctx_, pixels_.data(), rowBytes_);
            if (error != SPNG_EOI) Check(error, ", line " + std::to_string(row_ + 1));
            row = pixels_.data();
        }
        ++row_;
        if (!asStored_) row = Pack(row);
        PackedRowToRunList(row, width_, runList);
    }

private:
    // libspng's reads, from the tool's stream (so that pipes work too).
    static int Read(spng_ctx*, void* user, void* bytes, size_t count) {
        auto* self = static_cast<PngSource*>(user);
        if (self->in_->Read(bytes, count) == count) return 0;
        return self->in_->Failed() ? SPNG_IO_ERROR : SPNG_IO_EOF;
    }

    void Check(int error, const std::string& where) {
        if (error == 0) return;
        if (in_->Failed()) Fail(EXIT_BAD_INPUT, "cannot read " + path_ + ": " + platform::ErrorText(in_->Error()));
        if (error == SPNG_IO_EOF || error == SPNG_EOF) Fail(EXIT_BAD_INPUT, PageWhere(path_, 1) + where + ": truncated");
        Fail(EXIT_BAD_INPUT, PageWhere(path_, 1) + where + ": " + spng_strerror(error));
    }

    void ReadColours(const spng_ihdr& ihdr) {
        colours_.assign(size_t{1} << std::min<int>(depth_, 8), OTHER);
        if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
            if (depth_ <= 8) {
                colours_.front() = BLACK;
                colours_.back() = WHITE;
            }
            return;  // 16-bit greys are told apart in Pack
        }
        if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR) {
            isRgb_ = true;  // told apart in Pack
            return;
        }
        if (ihdr.color_type != SPNG_COLOR_TYPE_INDEXED) {
            const char* kind = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? "greyscale with alpha" : "RGB with alpha";
            Fail(EXIT_BAD_INPUT, PageWhere(path_, 1) + ": not bilevel (a PNG of colour type " +
                                     std::to_string(ihdr.color_type) + ", " + kind + ")");
        }
        isPalette_ = true;
        spng_plte palette{};
        Check(spng_get_plte(ctx_, &palette), "");
        for (uint32_t i = 0; i < palette.n_entries && i < colours_.size(); ++i) {
            const spng_plte_entry& entry = palette.entries[i];
            if (entry.red == 0 && entry.green == 0 && entry.blue == 0) colours_[i] = BLACK;
            else if (entry.red == 255 && entry.green == 255 && entry.blue == 255) colours_[i] = WHITE;
        }
    }

    // pHYs in pixels per metre, given as dots per inch (whole ones when that close).
    void ReadResolution(Resolution& resolution) {
        spng_phys phys{};
        if (spng_get_phys(ctx_, &phys) != 0 || phys.unit_specifier != 1 || phys.ppu_x == 0 || phys.ppu_y == 0) return;
        auto dpi = [](uint32_t perMetre) {
            double value = perMetre * 0.0254;
            return static_cast<float>(std::fabs(value - std::round(value)) < 0.01 ? std::round(value) : value);
        };
        resolution.present = true;
        resolution.x = dpi(phys.ppu_x);
        resolution.y = dpi(phys.ppu_y);
        resolution.unit = 2;
    }

    // One row of samples (1 to 16 bits, most significant first) as packed bits, 1 black.
    const uint8_t* Pack(const uint8_t* samples) {
        std::fill(packed_.begin(), packed_.end(), uint8_t{0});
        if (isRgb_) return PackRgb(samples);
        for (uint32_t x = 0; x < width_; ++x) {
            unsigned value;
            Colour colour;
            if (depth_ == 16) {
                value = unsigned{samples[2 * x]} << 8 | samples[2 * x + 1];
                colour = value == 0 ? BLACK : value == 0xFFFF ? WHITE : OTHER;
            } else {
                size_t bit = size_t{x} * depth_;
                value = (samples[bit / 8] >> (8 - depth_ - bit % 8)) & ((1u << depth_) - 1);
                colour = colours_[value];
            }
            if (colour == OTHER) {
                Fail(EXIT_BAD_INPUT, PageWhere(path_, 1) + ", line " + std::to_string(row_) + ": not bilevel (pixel " +
                                         std::to_string(x) + " is " + (isPalette_ ? "palette entry " : "grey ") +
                                         std::to_string(value) + ", neither black nor white)");
            }
            if (colour == BLACK) packed_[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
        return packed_.data();
    }

    // RGB samples of 8 or 16 bits: (0, 0, 0) black, all at their largest white.
    const uint8_t* PackRgb(const uint8_t* samples) {
        const size_t sampleBytes = depth_ / 8;
        const unsigned largest = depth_ == 16 ? 0xFFFF : 0xFF;
        for (uint32_t x = 0; x < width_; ++x) {
            unsigned rgb[3];
            for (size_t c = 0; c < 3; ++c) {
                const uint8_t* sample = samples + (size_t{x} * 3 + c) * sampleBytes;
                rgb[c] = sampleBytes == 2 ? unsigned{sample[0]} << 8 | sample[1] : sample[0];
            }
            bool black = rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0;
            if (!black && !(rgb[0] == largest && rgb[1] == largest && rgb[2] == largest)) {
                Fail(EXIT_BAD_INPUT, PageWhere(path_, 1) + ", line " + std::to_string(row_) + ": not bilevel (pixel " +
                                         std::to_string(x) + " is (" + std::to_string(rgb[0]) + ", " +
                                         std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) +
                                         "), neither black nor white)");
            }
            if (black) packed_[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
        return packed_.data();
    }

    std::string path_;
    std::unique_ptr<InputStream> in_;
    int64_t size_;
    spng_ctx* ctx_;
    bool started_ = false;
    bool isPalette_ = false;
    bool isRgb_ = false;
    bool asStored_ = false;
    bool interlaced_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    int depth_ = 0;
    uint32_t row_ = 0;
    size_t imageBytes_ = 0;
    size_t rowBytes_ = 0;
    std::vector<Colour> colours_;  // by sample value, for depths up to 8
    std::vector<uint8_t> pixels_;  // one row, or the whole interlaced image
    std::vector<uint8_t> packed_;
};

}  // namespace

std::unique_ptr<ImageSource> OpenPngSource(const std::string& name, std::unique_ptr<InputStream> in) {
    return std::make_unique<PngSource>(name, std::move(in));
}
