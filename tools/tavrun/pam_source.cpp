// The PAM reader: the header is lines of "NAME value" up to ENDHDR; the
// samples of a line come as bytes and are packed here with 1 bits black, as
// PBM stores them. Other tuple types are refused as not bilevel.
#include "tools/tavrun/pam_source.h"

#include <algorithm>
#include <vector>

#include "tools/tavrun/platform.h"
#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/tool_error.h"

namespace {

// Reads strictly forward: NextPage parses a header and sizes the buffers, then NextLine must be
// called once per row before the next NextPage, which expects the stream to stand just behind the
// last sample.
class PamSource : public ImageSource {
public:
    // size_ is computed from the member in_, not from the moved parameter, so in_ must stay
    // declared before size_.
    PamSource(const std::string& path, std::unique_ptr<InputStream> in)
        : path_(path), in_(std::move(in)), size_(platform::RegularFileSize(in_->File())) {}

    std::string FormatName() const override { return "PAM"; }
    // The share of the input consumed so far, or -1 when the size is not known to be positive.
    double Done() const override { return size_ > 0 ? std::min(1.0, double(in_->Position()) / double(size_)) : -1; }

    bool NextPage(PageHeader& header) override {
        int c = in_->Get();
        // White space is skipped only between images, and the end of input there is the normal
        // end. On the first page neither applies: empty input falls through to the "not a PAM
        // file" failure.
        if (page_ > 0) {
            while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = in_->Get();
            if (c == EOF) {
                if (in_->Failed()) ReadFailed();
                return false;
            }
        }
        // Counted before the checks, so that messages raised while reading the header name this
        // page; trailing junk is therefore reported as after page_ - 1.
        ++page_;
        if (c != 'P' || in_->Get() != '7' || in_->Get() != '\n') {
            if (in_->Failed()) ReadFailed();
            Fail(EXIT_BAD_INPUT, page_ == 1 ? path_ + ": not a PAM file"
                                            : path_ + ": unexpected data after page " + std::to_string(page_ - 1));
        }
        // Throws unless all four fields are present and the dimensions pass CheckDimensions, which
        // the narrowing casts below rely on.
        ReadHeader();
        header = PageHeader{};
        header.number = page_;
        header.width = static_cast<uint32_t>(width_);
        header.height = static_cast<uint32_t>(height_);
        header.photometric = 0;  // packed with 1 bits black
        header.compression = 1;
        row_ = 0;
        samples_.resize(header.width);
        packed_.assign(BytesPerRow(header.width), 0);
        return true;
    }

    void NextLine(std::vector<int32_t>& runList) override {
        ++row_;
        if (in_->Read(samples_.data(), samples_.size()) != samples_.size()) {
            if (in_->Failed()) ReadFailed();
            Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": truncated at line " + std::to_string(row_) + " of " +
                                     std::to_string(height_));
        }
        // The loop only sets bits, so the black pixels of the previous row have to be cleared
        // first.
        std::fill(packed_.begin(), packed_.end(), uint8_t{0});
        for (size_t x = 0; x < samples_.size(); ++x) {
            uint8_t sample = samples_[x];
            if (sample > 1) {
                Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ", line " + std::to_string(row_) + ": sample " +
                                         std::to_string(sample) + " at pixel " + std::to_string(x) +
                                         " is above the maxval 1");
            }
            // Sample 0 is black and becomes a 1 bit, leftmost pixel highest: samples 0, 1, 1, 0
            // set 0x80 and 0x10, giving the byte 0x90 with the unused low bits 0.
            if (sample == 0) packed_[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
        PackedRowToRunList(packed_.data(), static_cast<uint32_t>(samples_.size()), runList);
    }

private:
    // Header lines up to ENDHDR; '#' lines are comments.
    void ReadHeader() {
        // -1 marks a field as not seen, which works because Number does not return negative
        // values. It also keeps a page from inheriting fields of the one before.
        width_ = height_ = depth_ = maxval_ = -1;
        std::string tupleType;
        for (;;) {
            std::string line = ReadLine();
            size_t at = line.find_first_not_of(" \t");
            if (at == std::string::npos || line[at] == '#') continue;
            // Splits at the first blank after the name and trims the value: "WIDTH  16 " has end
            // 5, from 7 and its last digit at 8, so the value is the 8 + 1 - 7 = 2 characters
            // "16".
            size_t end = line.find_first_of(" \t", at);
            std::string name = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
            std::string value;
            if (end != std::string::npos) {
                size_t from = line.find_first_not_of(" \t", end);
                if (from != std::string::npos) value = line.substr(from, line.find_last_not_of(" \t") + 1 - from);
            }
            if (name == "ENDHDR") break;
            if (name == "WIDTH") width_ = Number(name, value);
            else if (name == "HEIGHT") height_ = Number(name, value);
            else if (name == "DEPTH") depth_ = Number(name, value);
            else if (name == "MAXVAL") maxval_ = Number(name, value);
            else if (name == "TUPLTYPE") tupleType += (tupleType.empty() ? "" : " ") + value;
            else Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": unknown header line \"" + name + "\"");
        }
        // Checked before the bilevel test, so that a missing DEPTH is reported as missing and not
        // as depth -1.
        for (auto [field, value] : {std::pair{"WIDTH", width_}, {"HEIGHT", height_}, {"DEPTH", depth_},
                                    {"MAXVAL", maxval_}}) {
            if (value < 0) Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": header lacks " + field);
        }
        // Repeated TUPLTYPE lines were joined with a space, so BLACKANDWHITE given twice does not
        // match and is refused.
        if (tupleType != "BLACKANDWHITE" || depth_ != 1 || maxval_ != 1) {
            Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": not bilevel (tuple type " +
                                     (tupleType.empty() ? "none" : tupleType) + ", depth " + std::to_string(depth_) +
                                     ", maxval " + std::to_string(maxval_) + "; BLACKANDWHITE, 1, 1 are read)");
        }
        CheckDimensions(path_, page_, width_, height_);
    }

    // Returns the line without its newline. Input that ends before a newline is an error, even
    // when it ends right after ENDHDR.
    std::string ReadLine() {
        std::string line;
        for (;;) {
            int c = in_->Get();
            if (c == EOF) {
                if (in_->Failed()) ReadFailed();
                Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": truncated header");
            }
            if (c == '\n') return line;
            // Bounds the memory that input without newlines can take.
            if (line.size() > 4096) Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": header line too long");
            line += static_cast<char>(c);
        }
    }

    [[noreturn]] void ReadFailed() const {
        Fail(EXIT_BAD_INPUT, "cannot read " + path_ + ": " + platform::ErrorText(in_->Error()));
    }

    // Accepts digits only, so signs, blanks and an empty value are refused and the result is at
    // least 0.
    int64_t Number(const std::string& name, const std::string& value) {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
            Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": bad " + name + " \"" + value + "\"");
        }
        int64_t number = 0;
        for (char c : value) {
            // Digits are dropped once the number reaches 2^40. The last step that still multiplies
            // starts below that and ends below 1.1e13, so int64_t cannot overflow.
            if (number < (int64_t{1} << 40)) number = number * 10 + (c - '0');  // absurd values stay absurd
        }
        return number;
    }

    std::string path_;
    std::unique_ptr<InputStream> in_;
    int64_t size_;
    int page_ = 0;
    int64_t width_ = 0;
    int64_t height_ = 0;
    int64_t depth_ = 0;
    int64_t maxval_ = 0;
    uint32_t row_ = 0;
    std::vector<uint8_t> samples_;
    std::vector<uint8_t> packed_;
};

}  // namespace

std::unique_ptr<ImageSource> OpenPamSource(const std::string& name, std::unique_ptr<InputStream> in) {
    return std::make_unique<PamSource>(name, std::move(in));
}
