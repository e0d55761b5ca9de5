// Draws the sample page into a bitmap of one byte per pixel (1 = black) and
// hands it out as stored with 0 bits black. The stroke font covers capital
// letters, digits and a little punctuation on a 4 x 6 grid.
#include "tools/tavrun/sample_page.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tavrun/run_lists.h"

namespace {

// Glyph strokes: each space-separated group is one polyline of grid points,
// two digits (x 0..4, y 0..7 downwards, 6 the baseline) per point.
std::string_view GlyphStrokes(char c) {
    // The views point at string literals, so they stay valid after the return. 'T' reads as a bar
    // from (0,0) to (4,0), then a stem from (2,0) to (2,6). Small letters have no case here, as
    // Text folds them first; an unknown character gets no strokes but still takes up room in the
    // line.
    switch (c) {
    case 'A': return "062046 1333";
    case 'B': return "06003041423303 3344453606";
    case 'C': return "4130100105163645";
    case 'D': return "00063645413000";
    case 'E': return "40000646 0333";
    case 'F': return "400006 0333";
    case 'G': return "41301001051636454323";
    case 'H': return "0006 4046 0343";
    case 'I': return "1030 2026 1636";
    case 'J': return "4045361605";
    case 'K': return "0006 4004 1346";
    case 'L': return "000646";
    case 'M': return "0600234046";
    case 'N': return "06004640";
    case 'O': return "103041453616050110";
    case 'P': return "06003041423303";
    case 'Q': return "103041453616050110 2446";
    case 'R': return "06003041423303 2346";
    case 'S': return "413010010213334445361605";
    case 'T': return "0040 2026";
    case 'U': return "000516364540";
    case 'V': return "002640";
    case 'W': return "0016233640";
    case 'X': return "0046 4006";
    case 'Y': return "0023 4023 2326";
    case 'Z': return "00400646";
    case '0': return "103041453616050110 0541";
    case '1': return "112026 1636";
    case '2': return "01103041420646";
    case '3': return "01103041423313 334445361605";
    case '4': return "36300444";
    case '5': return "4000033344453606";
    case '6': return "30100105163645443303";
    case '7': return "004016";
    case '8': return "103041423313020110 133344453616050413";
    case '9': return "43130201103041453616";
    // The same point twice makes a segment of no length, which Stroke draws as a round dot.
    case '.': return "2626";
    case ',': return "2617";
    case ':': return "2222 2626";
    case '-': return "1333";
    case '/': return "0640";
    case '=': return "1232 1434";
    case '(': return "30111536";
    case ')': return "10313516";
    case '\'': return "2021";
    default: return "";
    }
}

// Pixels start white and drawing can only turn them black, so shapes may overlap and be drawn in
// any order.
class Canvas {
public:
    // Widened before the multiplication, so the product is not cut to 32 bits.
    Canvas(uint32_t width, uint32_t height) : width_(width), height_(height), pixels_(size_t{width} * height, 0) {}

    // Clips to the canvas, which lets the shapes below run over an edge. The sign is tested before
    // the casts, since a negative number would become a large unsigned one.
    void Set(int x, int y) {
        if (x >= 0 && y >= 0 && uint32_t(x) < width_ && uint32_t(y) < height_) pixels_[size_t(y) * width_ + x] = 1;
    }
    // Unlike Set this does no range check: x and y must lie on the canvas.
    bool At(uint32_t x, uint32_t y) const { return pixels_[size_t{y} * width_ + x] != 0; }

    // right and bottom are exclusive, so the area is right - left by bottom - top, and nothing is
    // drawn when either is zero or less.
    void FillRect(int left, int top, int right, int bottom) {
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) Set(x, y);
        }
    }

    // The four bands lie inside the given rectangle, so the frame does not grow outwards with its
    // thickness.
    void Frame(int left, int top, int right, int bottom, int thickness) {
        FillRect(left, top, right, top + thickness);
        FillRect(left, bottom - thickness, right, bottom);
        FillRect(left, top, left + thickness, bottom);
        FillRect(right - thickness, top, right, bottom);
    }

    // A stroke with a round pen: every pixel whose centre lies within
    // `radius` of the segment.
    void Stroke(double x0, double y0, double x1, double y1, double radius) {
        // Only the box around the segment, widened by the pen, is searched; no pixel outside it
        // can be within the radius.
        int left = int(std::floor(std::min(x0, x1) - radius));
        int right = int(std::ceil(std::max(x0, x1) + radius));
        int top = int(std::floor(std::min(y0, y1) - radius));
        int bottom = int(std::ceil(std::max(y0, y1) + radius));
        double dx = x1 - x0;
        double dy = y1 - y0;
        double length2 = dx * dx + dy * dy;
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                // The 0.5 moves from the pixel's corner to its centre.
                double px = x + 0.5 - x0;
                double py = y + 0.5 - y0;
                // t is how far along the segment the nearest point lies, from 0 to 1. Clamping it
                // rounds off the ends, and a segment of no length takes 0 instead of dividing by
                // zero.
                double t = length2 == 0 ? 0 : std::clamp((px * dx + py * dy) / length2, 0.0, 1.0);
                double ex = px - t * dx;
                double ey = py - t * dy;
                if (ex * ex + ey * ey <= radius * radius) Set(x, y);
            }
        }
    }

    // A one-pixel line from (x0, y0) to (x1, y1), Bresenham's way.
    void ThinLine(int x0, int y0, int x1, int y1) {
        int dx = std::abs(x1 - x0);
        int dy = -std::abs(y1 - y0);
        int sx = x0 < x1 ? 1 : -1;
        int sy = y0 < y1 ? 1 : -1;
        // error holds the balance between steps in x and in y; dy is kept negative so that one sum
        // serves every direction. From (0,0) to (3,1) it starts at 2, and the pixels set are
        // (0,0), (1,0), (2,1) and (3,1).
        int error = dx + dy;
        for (;;) {
            Set(x0, y0);
            // Tested after Set, so both ends are drawn and a line of one point still gives a
            // pixel.
            if (x0 == x1 && y0 == y1) break;
            // Both tests below use this one value, taken before either changes error; that is what
            // lets a single round step diagonally.
            int twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                x0 += sx;
            }
            if (twice <= dx) {
                error += dx;
                y0 += sy;
            }
        }
    }

    void Circle(double cx, double cy, double radius) {
        // The circumference is about 6.3 radii, so 8 steps per radius keep each chord under a
        // pixel: radius 10 gives 96 chords of about 0.65. The 16 extra keep small rings round.
        int steps = int(radius * 8) + 16;
        for (int i = 0; i < steps; ++i) {
            double a = 2 * std::numbers::pi * i / steps;
            double b = 2 * std::numbers::pi * (i + 1) / steps;
            ThinLine(int(std::lround(cx + radius * std::cos(a))), int(std::lround(cy + radius * std::sin(a))),
                     int(std::lround(cx + radius * std::cos(b))), int(std::lround(cy + radius * std::sin(b))));
        }
    }

    // Text in the stroke font; `unit` pixels per grid step, the baseline at y.
    void Text(std::string_view text, double x, double baseline, double unit, double pen) {
        // Grid row 6 falls on the baseline, and row 7, which the comma uses, hangs below it.
        double top = baseline - 6 * unit;
        for (char c : text) {
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            std::string_view strokes = GlyphStrokes(c);
            size_t i = 0;
            while (i < strokes.size()) {
                size_t end = strokes.find(' ', i);
                if (end == std::string_view::npos) end = strokes.size();
                // Steps by one point but reads two, so each point ends one segment and starts the
                // next. "0040" gives one segment, as a second would need digits beyond the group.
                for (size_t p = i; p + 3 < end; p += 2) {
                    Stroke(x + (strokes[p] - '0') * unit, top + (strokes[p + 1] - '0') * unit,
                           x + (strokes[p + 2] - '0') * unit, top + (strokes[p + 3] - '0') * unit, pen);
                }
                i = end + 1;
            }
            // A glyph is 4 units wide with 2 of space after it, and a blank takes 4. The heading,
            // 16 letters and 2 blanks, is 104 units long, or 728 pixels at 7 per unit.
            x += (c == ' ' ? 4 : 6) * unit;
        }
    }

    void Checkerboard(int left, int top, int size, int cell) {
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Division numbers the cells, and those with an even sum are black, beginning at
                // the top left. cell must not be 0.
                if (((x / cell) + (y / cell)) % 2 == 0) Set(left + x, top + y);
            }
        }
    }

private:
    uint32_t width_;
    uint32_t height_;
    std::vector<uint8_t> pixels_;
};

Canvas DrawSamplePage() {
    Canvas page(SAMPLE_WIDTH, SAMPLE_HEIGHT);
    page.Frame(12, 12, SAMPLE_WIDTH - 12, SAMPLE_HEIGHT - 12, 3);

    page.Text("TAVRUN SAMPLE PAGE", 44, 84, 7, 2.6);
    page.FillRect(44, 100, 1156, 102);
    const char* paragraph[] = {
        "EVERY LINE OF THIS PAGE WENT THROUGH THE FILTER MODULE",
        "AS A RUN LIST: THE PIXEL POSITIONS WHERE THE COLOUR CHANGES.",
        "THE FILTER DREW EACH LIST INTO A PACKED 1-BIT LINE AND SENT",
        "IT DOWNSTREAM IN PIECES OF AT MOST 32000 BYTES.",
        "THE PAGE WAS STORED WITH 0 = BLACK (PHOTOMETRIC 1), SO THE",
        "FILTER INVERTED EVERY LINE AND PASSED ON PHOTOMETRIC 0.",
    };
    double baseline = 142;
    for (const char* line : paragraph) {
        page.Text(line, 44, baseline, 2.4, 1.0);
        baseline += 28;
    }

    // Checkerboards of cell sizes 1 to 16, each labelled with its size.
    const int cells[] = {1, 2, 3, 4, 8, 16};
    for (int i = 0; i < 6; ++i) {
        // Each board is 96 pixels wide, which all six cell sizes divide evenly, so no cell is cut
        // at the edge.
        int left = 44 + i * 118;
        page.Checkerboard(left, 330, 96, cells[i]);
        // Leaves two white pixels between board and frame, so the frame cannot merge with the
        // black cells at the border.
        page.Frame(left - 3, 327, left + 99, 429, 1);
        page.Text(std::to_string(cells[i]), left + 40, 456, 2.6, 1.0);
    }
    page.Text("CHECKERBOARDS, CELL SIZE IN PIXELS", 44, 490, 2.6, 1.0);

    // Gratings of one-pixel lines: vertical with periods 2 to 5, then
    // horizontal ones with growing gaps.
    for (int band = 0; band < 4; ++band) {
        int left = 44 + band * 90;
        int period = band + 2;
        // Lines are one pixel wide, so the white between them is period - 1, from 1 to 4 pixels.
        for (int x = 0; x < 80; x += period) page.FillRect(left + x, 520, left + x + 1, 640);
    }
    // The gap runs from 1 to 6 and starts again, which puts lines at y = 0, 2, 5, 9, 14, 20, 27,
    // 29 and so on.
    for (int y = 0, gap = 1; y < 110; y += gap + 1, gap = gap % 6 + 1) page.FillRect(44, 660 + y, 394, 661 + y);
    page.Text("FINE LINES", 420, 760, 2.6, 1.0);

    // A fan of thin diagonals and rings: every slope and many transitions per line.
    for (int i = 0; i <= 36; ++i) {
        // 37 rays, 2.5 degrees apart, from level to upright; the sine is subtracted because rows
        // count downwards.
        double angle = std::numbers::pi / 2 * i / 36;
        page.ThinLine(800, 770, 800 + int(std::lround(350 * std::cos(angle))), 770 - int(std::lround(350 * std::sin(angle))));
    }
    for (int r = 10; r <= 100; r += 10) page.Circle(1070, 225, r);
    for (int r = 6; r <= 60; r += 6) page.Circle(600, 620, r);
    return page;
}

// Draws the whole page on construction, then hands it out by row. NextPage comes first, then one
// NextLine for each of the SAMPLE_HEIGHT rows; row_ is both the next row to read and the measure
// of progress.
class SampleSource : public ImageSource {
public:
    SampleSource() : page_(DrawSamplePage()) {}

    std::string FormatName() const override { return "built-in sample"; }
    int TotalPages() const override { return 1; }
    // The cast makes this a fraction instead of an integer division: 400 rows of 800 give 0.5.
    double Done() const override { return double(row_) / SAMPLE_HEIGHT; }

    bool NextPage(PageHeader& header) override {
        if (done_) return false;
        done_ = true;
        header = PageHeader{};
        header.number = 1;
        header.width = SAMPLE_WIDTH;
        header.height = SAMPLE_HEIGHT;
        // Must agree with NextLine, which stores white as 1 bits; changing one alone would turn
        // the page negative.
        header.photometric = 1;
        header.compression = 1;
        header.resolution = Resolution{true, SAMPLE_DPI, SAMPLE_DPI, 2};
        row_ = 0;
        return true;
    }

    void NextLine(std::vector<int32_t>& runList) override {
        // Stored with 0 bits black: a 1 bit is a white pixel.
        std::vector<uint8_t> stored(BytesPerRow(SAMPLE_WIDTH), 0);
        for (uint32_t x = 0; x < SAMPLE_WIDTH; ++x) {
            // Pixel 0 is the top bit of byte 0; pixel 10 is bit 0x20 of byte 1.
            if (!page_.At(x, row_)) stored[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
        // Run lists start from bit value 0, which is black here, so a row that begins white has a
        // change at 0. The blank top row becomes 0, 0, 1200, -1.
        PackedRowToRunList(stored.data(), SAMPLE_WIDTH, runList);
        ++row_;
    }

private:
    Canvas page_;
    bool done_ = false;
    uint32_t row_ = 0;
};

}  // namespace

std::unique_ptr<ImageSource> MakeSampleSource() { return std::make_unique<SampleSource>(); }
