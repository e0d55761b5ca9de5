// The conversion alone: the table of known lines, the promise never to read
// the output nor write past what it returns, hostile lists, a randomized
// comparison of both conversions with the pixel-at-a-time model, and lists
// at the numeric edges drawn between no-access pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "convert/run_list.h"
#include "convert/run_list_tiers.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_list_builder.h"
#include "tests/support/guarded_memory.h"
#include "tests/support/pixel_model.h"

namespace {

using Converter = size_t (*)(const void*, size_t, size_t, uint8_t*, size_t);

struct NamedConverter {
    std::string name;
    Converter convert;
};

// The group walk, every tier this CPU runs, and ConvertRunList as the
// module calls it. The tiers it does not run are named once, as skipped.
const std::vector<NamedConverter>& Converters() {
    static const std::vector<NamedConverter> converters = [] {
        std::vector<NamedConverter> list = {{"ConvertRunListByGroups", &ConvertRunListByGroups}};
        for (const ConversionTier& tier : ConversionTiers()) {
            if (TierRuns(tier)) {
                list.push_back({std::string("tier ") + tier.name, tier.convert});
            } else {
                std::printf("conversion tier %s: SKIPPED, this CPU or build does not run it\n", tier.name);
            }
        }
        list.push_back({std::string("ConvertRunList (tier ") + SelectedConversionTier().name + ")",
                        &ConvertRunList});
        return list;
    }();
    return converters;
}

std::string Describe(const std::vector<int32_t>& list, size_t firstIndex) {
    std::ostringstream text;
    text << "[";
    for (size_t i = 0; i < list.size(); ++i) text << (i ? ", " : "") << list[i];
    text << "] firstIndex " << firstIndex;
    return text.str();
}

std::string Hex(const uint8_t* bytes, size_t count) {
    std::ostringstream text;
    for (size_t i = 0; i < count; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X ", bytes[i]);
        text << byte;
    }
    return text.str();
}

struct KnownLine {
    std::vector<int32_t> list;
    size_t firstIndex;
    std::vector<uint8_t> want;
};

const KnownLine kKnownLines[] = {
    {{0, -1}, 1, {}},
    {{-1}, 0, {}},
    {{0, 3, 9, -1}, 1, {0x1F, 0x80}},
    {{0, 3, 9, -1}, 0, {0xE0, 0x00}},
    {{0, 40, -1}, 1, {0, 0, 0, 0, 0}},
    {{0, 40, -1}, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {{0, 5, 70, -1}, 1, {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC}},
    {{0, 5, 70, -1}, 0, {0xF8, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{0, 8, 16, 24, 32, 40, -1}, 1, {0x00, 0xFF, 0x00, 0xFF, 0x00}},
    {{0, 32, -1}, 1, {0, 0, 0, 0}},
    {{0, 0, 32, -1}, 1, {0xFF, 0xFF, 0xFF, 0xFF}},
    {{0, 31, -1}, 0, {0xFF, 0xFF, 0xFF, 0xFE}},
    {{0, 8, -1}, 0, {0xFF}},
    {{0, 9, -1}, 0, {0xFF, 0x80}},
    {{0, 16, -1}, 0, {0xFF, 0xFF}},
    {{0, 17, -1}, 0, {0xFF, 0xFF, 0x80}},
    {{0, 24, -1}, 0, {0xFF, 0xFF, 0xFF}},
    {{0, 25, -1}, 0, {0xFF, 0xFF, 0xFF, 0x80}},
    {{0, 33, -1}, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0x80}},
    {{0, 100, -1}, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}},
    {{0, 10, 10, 20, 20, -1}, 1, {0x00, 0x00, 0x00}},
    {{0, 10, 10, 20, 20, -1}, 0, {0xFF, 0xFF, 0xF0}},
    {{0, 4, 36, -1}, 1, {0x0F, 0xFF, 0xFF, 0xFF, 0xF0}},
    {{0, 31, 63, -1}, 1, {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}},
    {{3, 10, -1}, 0, {0x1F, 0xC0}},
    {{3, 10, -1}, 1, {0x00, 0x00}},
    {{0, 0, -1}, 0, {}},
    {{0, 64, 128, -1}, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST(Conversion, KnownLinesWriteExactlyTheirBytes) {
    for (const NamedConverter& converter : Converters()) {
        for (const KnownLine& line : kKnownLines) {
            std::vector<uint8_t> output(64, 0xA5);
            size_t written = converter.convert(line.list.data(), line.list.size(), line.firstIndex,
                                               output.data(), output.size());
            SCOPED_TRACE(converter.name + " " + Describe(line.list, line.firstIndex));
            ASSERT_EQ(written, line.want.size());
            EXPECT_EQ(Hex(output.data(), written), Hex(line.want.data(), line.want.size()));
            for (size_t i = written; i < output.size(); ++i) ASSERT_EQ(output[i], 0xA5) << "byte " << i;
        }
    }
}

TEST(Conversion, MaskTablesFollowTheirDefinition) {
    for (unsigned k = 0; k < 32; ++k) {
        uint32_t want = 0;
        for (unsigned p = 31 - k; p < 32; ++p) want |= 1u << (8 * (p / 8) + 7 - p % 8);
        EXPECT_EQ(fillMasks[k], want) << "k " << k;
        EXPECT_EQ(clearMasks[k], ~want) << "k " << k;
    }
}

// A list within the rules, or outside them when `hostile` is set: positions
// that fall back or go negative, no terminator, lengths past the output.
std::vector<int32_t> RandomList(std::mt19937& random, bool hostile) {
    std::uniform_int_distribution<int> pick(0, 99);
    int transitions = pick(random) < 5 ? 0 : pick(random) < 60 ? pick(random) : pick(random) * 4;
    int32_t maxStep = pick(random) < 30 ? 3 : pick(random) < 70 ? 40 : 300;
    std::uniform_int_distribution<int32_t> step(0, maxStep);
    std::vector<int32_t> list;
    int32_t position = 0;
    list.push_back(pick(random) < 70 ? 0 : step(random));
    for (int i = 0; i < transitions; ++i) {
        position += step(random);
        int32_t element = position;
        if (hostile && pick(random) < 8) {
            element = pick(random) < 50 ? -static_cast<int32_t>(step(random)) - 2 : position / 2;
        }
        if (hostile && pick(random) < 2) element = INT32_MAX - step(random);
        list.push_back(element);
    }
    if (!hostile || pick(random) < 80) list.push_back(RUN_LIST_END);
    return list;
}

TEST(Conversion, AgreesWithThePixelModelOnRandomLists) {
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> pick(0, 99);
    for (int round = 0; round < 40000; ++round) {
        bool hostile = round % 4 == 3;
        std::vector<int32_t> list = RandomList(random, hostile);
        size_t firstIndex = pick(random) < 50 ? 0 : 1;
        // Shift the list so that elements sit at every alignment.
        size_t misalign = round % 4;
        std::vector<uint8_t> listBytes(misalign + list.size() * 4);
        std::memcpy(listBytes.data() + misalign, list.data(), list.size() * 4);
        size_t capacity = pick(random) < 80 ? 4096 : static_cast<size_t>(pick(random));
        size_t outputShift = round % 8;

        std::vector<uint8_t> want(capacity + 16, 0x5A);
        size_t wantBytes = ModelConvert(listBytes.data() + misalign, list.size(), firstIndex, want.data(), capacity);
        for (const NamedConverter& converter : Converters()) {
            std::vector<uint8_t> have(capacity + 16 + outputShift, 0x5A);
            size_t haveBytes = converter.convert(listBytes.data() + misalign, list.size(), firstIndex,
                                                 have.data() + outputShift, capacity);
            SCOPED_TRACE(converter.name + " round " + std::to_string(round) + " capacity " +
                         std::to_string(capacity) + " " + Describe(list, firstIndex));
            ASSERT_EQ(haveBytes, wantBytes);
            ASSERT_LE(haveBytes, capacity);
            ASSERT_EQ(0, std::memcmp(have.data() + outputShift, want.data(), want.size()));
            for (size_t i = 0; i < outputShift; ++i) ASSERT_EQ(have[i], 0x5A);
        }
    }
}

// A line of many runs, the kind a vector tier draws itself: widths up to
// past its scratch row, runs of 0 to 1500 pixels (equal positions among
// them), each line's runs up to one of a few lengths, the last position
// anywhere in its byte or on a block's boundary.
// Spoilt in one place, when `spoil` is set: an element that falls, goes
// negative or ends the list early, no terminator, or an output too small.
std::vector<int32_t> DenseList(std::mt19937& random, bool spoil, size_t& capacity) {
    std::uniform_int_distribution<int> pick(0, 99);
    const int32_t width = pick(random) < 10 ? 17000 : pick(random) < 15 ? 12000 : pick(random) < 50 ? 2600 : 700;
    // Runs about the reach of each row's stores: 64 and 256 pixels (32 in
    // 32-bit builds), and a pixel more.
    const int32_t longestRuns[] = {3, 6, 12, 32, 33, 40, 64, 65, 130, 256, 257, 1500};
    const int32_t longestRun = longestRuns[size_t(pick(random)) % std::size(longestRuns)];
    const bool someEqual = pick(random) < 30;
    std::uniform_int_distribution<int32_t> run(someEqual ? 0 : 1, longestRun);
    std::vector<int32_t> list = {pick(random) < 70 ? 0 : run(random) / 2};
    int32_t x = pick(random) < 50 ? 0 : run(random) % width;
    while (x < width) {
        // Now and then a run of the longest length from a word's last pixel,
        // the farthest a row's stores must reach.
        const bool farthest = pick(random) < 3;
        if (farthest) x |= 63;
        list.push_back(x);
        x += farthest ? longestRun : run(random);
    }
    if (pick(random) < 30) {
        const int32_t unit = pick(random) < 50 ? 8 : 256;  // a byte's or a block's boundary
        list.push_back((list.back() / unit + 1) * unit);
    }
    list.push_back(RUN_LIST_END);
    const size_t bytes = (static_cast<size_t>(list[list.size() - 2]) + 7) / 8;
    capacity = pick(random) < 60 ? bytes : bytes + static_cast<size_t>(pick(random));
    if (!spoil) return list;
    std::uniform_int_distribution<size_t> at(1, list.size() - 2);
    switch (pick(random) % 6) {
    case 0: list[at(random)] /= 2; break;
    case 1: list[at(random)] = -1 - pick(random); break;
    case 2: list[at(random)] = INT32_MIN; break;
    case 3: list[at(random)] = RUN_LIST_END; break;
    case 4: list.pop_back(); break;
    default: capacity = bytes > 3 ? bytes - 1 - static_cast<size_t>(pick(random) % 3) : 0; break;
    }
    return list;
}

TEST(Conversion, EveryTierDrawsDenseListsAsTheScalarWalk) {
    std::mt19937 random(20261224);
    std::uniform_int_distribution<int> pick(0, 99);
    for (int round = 0; round < 6000; ++round) {
        size_t capacity = 0;
        std::vector<int32_t> list = DenseList(random, round % 4 == 3, capacity);
        size_t firstIndex = round % 2;
        size_t misalign = round % 4;
        std::vector<uint8_t> listBytes(misalign + list.size() * 4);
        std::memcpy(listBytes.data() + misalign, list.data(), list.size() * 4);
        const uint8_t* runList = listBytes.data() + misalign;
        // The output is followed by guard bytes that must stay untouched.
        constexpr size_t kGuard = 40;
        std::vector<uint8_t> want(capacity + kGuard, 0x5A);
        size_t wantBytes = ConvertRunListScalar(runList, list.size(), firstIndex, want.data(), capacity);
        if (round % 16 == 0) {
            std::vector<uint8_t> model(capacity + kGuard, 0x5A);
            ASSERT_EQ(ModelConvert(runList, list.size(), firstIndex, model.data(), capacity), wantBytes);
            ASSERT_EQ(model, want) << "round " << round;
        }
        for (const NamedConverter& converter : Converters()) {
            std::vector<uint8_t> have(capacity + kGuard, static_cast<uint8_t>(pick(random) < 50 ? 0x5A : 0xA5));
            uint8_t fill = have[0];
            size_t haveBytes = converter.convert(runList, list.size(), firstIndex, have.data(), capacity);
            SCOPED_TRACE(converter.name + " round " + std::to_string(round) + " capacity " +
                         std::to_string(capacity) + " " + Describe(list, firstIndex));
            ASSERT_EQ(haveBytes, wantBytes);
            ASSERT_EQ(0, std::memcmp(have.data(), want.data(), haveBytes));
            for (size_t i = haveBytes; i < have.size(); ++i) ASSERT_EQ(have[i], fill) << "byte " << i;
        }
    }
}

// Lines of one to ten transitions: the kind a vector tier computes from
// the transitions alone, those the walk takes, and the fewest a row takes.
// The last position on either side of a block's and a byte's boundary (the
// last 32 bytes stored over the block before), the others anywhere before
// it, at 0, on byte boundaries, equal to each other or to the last, now and
// then falling. Guard bytes after the output stay untouched.
TEST(Conversion, EveryTierDrawsLinesOfFewTransitionsAsTheScalarWalk) {
    std::mt19937 random(20261225);
    std::uniform_int_distribution<int> pick(0, 99);
    const int32_t lasts[] = {1, 7, 8, 9, 255, 256, 257, 263, 264, 504, 511, 512, 513, 2479, 2480, 2481, 16383};
    for (int round = 0; round < 20000; ++round) {
        const int32_t last = lasts[size_t(round) % std::size(lasts)];
        const size_t count = 1 + size_t(round / 17) % 10;
        std::uniform_int_distribution<int32_t> at(0, last);
        std::vector<int32_t> positions;
        for (size_t i = 0; i + 1 < count; ++i) {
            int32_t p = at(random);
            int choice = pick(random);
            if (choice < 15) p = p / 8 * 8;
            else if (choice < 22) p = 0;
            else if (choice < 30) p = last;
            else if (choice < 38 && !positions.empty()) p = positions.back();
            positions.push_back(p);
        }
        std::sort(positions.begin(), positions.end());
        // Now and then an unsound list: a first position below 0, or one
        // above the next (the last included).
        if (!positions.empty() && pick(random) < 10) {
            if (pick(random) < 50) positions.front() = -1 - positions.front();
            else positions[size_t(pick(random)) % positions.size()] = last + 1;
        }
        std::vector<int32_t> list = {0};
        list.insert(list.end(), positions.begin(), positions.end());
        list.push_back(last);
        list.push_back(RUN_LIST_END);
        const size_t bytes = (static_cast<size_t>(last) + 7) / 8;
        const size_t capacity = pick(random) < 70 ? bytes : bytes + 1 + static_cast<size_t>(pick(random));
        constexpr size_t kGuard = 40;
        const size_t firstIndex = 1;
        std::vector<uint8_t> want(capacity + kGuard, 0x5A);
        size_t wantBytes = ConvertRunListScalar(list.data(), list.size(), firstIndex, want.data(), capacity);
        if (round % 8 == 0) {
            std::vector<uint8_t> model(capacity + kGuard, 0x5A);
            ASSERT_EQ(ModelConvert(list.data(), list.size(), firstIndex, model.data(), capacity), wantBytes);
            ASSERT_EQ(model, want) << Describe(list, firstIndex);
        }
        for (const NamedConverter& converter : Converters()) {
            std::vector<uint8_t> have(capacity + kGuard, 0xA5);
            size_t haveBytes = converter.convert(list.data(), list.size(), firstIndex, have.data(), capacity);
            SCOPED_TRACE(converter.name + " capacity " + std::to_string(capacity) + " " + Describe(list, firstIndex));
            ASSERT_EQ(haveBytes, wantBytes);
            ASSERT_EQ(0, std::memcmp(have.data(), want.data(), haveBytes));
            for (size_t i = haveBytes; i < have.size(); ++i) ASSERT_EQ(have[i], 0xA5) << "byte " << i;
        }
    }
}

TEST(Conversion, NeverReadsTheOutput) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<int32_t> list = RandomList(random, round % 2 == 1);
        for (const NamedConverter& converter : Converters()) {
            std::vector<uint8_t> zeros(1024, 0x00), ones(1024, 0xFF);
            size_t fromZeros = converter.convert(list.data(), list.size(), round % 2, zeros.data(), zeros.size());
            size_t fromOnes = converter.convert(list.data(), list.size(), round % 2, ones.data(), ones.size());
            SCOPED_TRACE(converter.name + " " + Describe(list, round % 2));
            ASSERT_EQ(fromZeros, fromOnes);
            ASSERT_EQ(0, std::memcmp(zeros.data(), ones.data(), fromZeros));
            for (size_t i = fromZeros; i < zeros.size(); ++i) {
                ASSERT_EQ(zeros[i], 0x00);
                ASSERT_EQ(ones[i], 0xFF);
            }
        }
    }
}

// Lists that break every promise, each in an allocation of exactly its own
// size and an output of exactly its capacity, so that the sanitizers see
// any touch outside them.
struct HostileLine {
    const char* what;
    std::vector<int32_t> list;
    size_t firstIndex;
    size_t capacity;
    size_t wantBytes;
};

const HostileLine kHostileLines[] = {
    {"no terminator", {0, 5, 17}, 1, 8, 3},
    {"no terminator, opposite polarity", {2, 5, 17}, 0, 8, 3},
    {"nothing at all", {}, 1, 8, 0},
    {"lone terminator, normal polarity", {-1}, 1, 8, 0},
    {"decreasing", {0, 40, 10, 50, -1}, 1, 16, 7},
    {"negative first", {0, -20, 9, -1}, 1, 8, 2},
    {"INT32_MIN", {INT32_MIN, INT32_MIN, -1}, 0, 8, 0},
    {"beyond capacity", {0, 3, 1000, -1}, 1, 5, 5},
    {"far beyond capacity", {0, 3, INT32_MAX, 5, -1}, 1, 3, 3},
    {"huge position with no output", {0, 1 << 30, -1}, 1, 0, 0},
    {"terminator then more", {0, 8, -1, 900, 901}, 1, 4, 1},
};

TEST(Conversion, HostileListsStayInBounds) {
    for (const NamedConverter& converter : Converters()) {
        for (const HostileLine& line : kHostileLines) {
            SCOPED_TRACE(converter.name + " " + line.what);
            auto list = std::make_unique<int32_t[]>(line.list.size());
            std::copy(line.list.begin(), line.list.end(), list.get());
            auto output = std::make_unique<uint8_t[]>(line.capacity);
            std::vector<uint8_t> want(line.capacity + 1);
            size_t wantBytes = ModelConvert(list.get(), line.list.size(), line.firstIndex, want.data(), line.capacity);
            size_t written = converter.convert(list.get(), line.list.size(), line.firstIndex, output.get(), line.capacity);
            EXPECT_EQ(written, line.wantBytes);
            EXPECT_EQ(written, wantBytes);
            EXPECT_EQ(0, std::memcmp(output.get(), want.data(), std::min(written, wantBytes)));
        }
    }
}

// A host may pass no output at all for a line of no bytes. Lines whose
// last transition is pixel 0 have none, and must not hand the missing
// output to any library call (the undefined-behaviour sanitizer sees it).
TEST(Conversion, LinesEndingAtPixelZeroTouchNoOutput) {
    const std::vector<int32_t> lists[] = {{0, 0, RUN_LIST_END}, {0, 0, 0, RUN_LIST_END}, {0, 0, 0, 0, RUN_LIST_END}};
    for (const NamedConverter& converter : Converters()) {
        for (const std::vector<int32_t>& list : lists) {
            SCOPED_TRACE(converter.name + " " + Describe(list, 1));
            EXPECT_EQ(converter.convert(list.data(), list.size(), 1, nullptr, 0), 0u);
        }
    }
}

// Lists built to pass a wrong proof of soundness: differences that look
// small while the positions wrap or start below 0, positions just past a
// vector tier's scratch row, capacities at the edges of the arithmetic.
// Each list and output in an allocation of exactly its own size; every
// tier must write what the model writes, and nothing else.
std::vector<int32_t> Ramp(int32_t first, int32_t step, size_t count) {
    std::vector<int32_t> ramp;
    for (size_t i = 0; i < count; ++i) ramp.push_back(static_cast<int32_t>(int64_t(first) + int64_t(step) * int64_t(i)));
    return ramp;
}

std::vector<int32_t> Joined(std::initializer_list<std::vector<int32_t>> parts) {
    std::vector<int32_t> list = {0};
    for (const std::vector<int32_t>& part : parts) list.insert(list.end(), part.begin(), part.end());
    list.push_back(RUN_LIST_END);
    return list;
}

struct EdgeLine {
    const char* what;
    std::vector<int32_t> list;
    size_t capacity;
};

const EdgeLine kEdgeLines[] = {
    // Climbs by 256 from near INT32_MAX: wraps to negative, then falls.
    {"ramp that wraps past INT32_MAX", Joined({Ramp(2147481592, 256, 10), {100}}), 100},
    {"ramp that wraps, word runs", Joined({Ramp(INT32_MAX - 300, 60, 12), {700}}), 100},
    {"ramp that wraps, long", Joined({Ramp(INT32_MAX - 40, 8, 40), {800}}), 100},
    {"ramp that wraps, few", Joined({{INT32_MAX - 1, INT32_MAX}, {5}}), 100},
    // Rising at every step from a negative first position.
    {"dense rising list from below 0", Joined({{-100000}, Ramp(1, 1, 40), {800}}), 100},
    {"sparse rising list from below 0", Joined({{-2000000}, Ramp(100, 300, 20), {8000}}), 1000},
    {"rising list from INT32_MIN", Joined({{INT32_MIN}, Ramp(INT32_MIN + 1, 1, 30), {64}}), 8},
    // A fall past 2^31 and a rise back, each difference positive once wrapped.
    {"fall past 2^31 and back", Joined({Ramp(15000, 100, 8), {15800, INT32_MIN + 10, 5}, Ramp(100, 200, 8), {16000}}), 2048},
    // Past the scratch row by one, marked and unmarked, each kind of row.
    {"dense line to 16384", Joined({Ramp(0, 2, 8192), {16384}}), 2048},
    {"dense line to 16384, repeating", Joined({Ramp(0, 2, 8192), {16384, 16384}}), 4096},
    {"long runs to 16384, marked", Joined({Ramp(0, 300, 54), {16384, 16384}}), 2048},
    {"short runs to 16384, marked", Joined({Ramp(16000, 20, 19), {16384, 16384}}), 2048},
    {"block runs to 16384, marked", Joined({Ramp(0, 200, 81), {16384, 16384}}), 2048},
    {"dense line to 16383", Joined({Ramp(1, 2, 8191), {16383}}), 2048},
    {"long runs to 16383, marked", Joined({Ramp(0, 300, 54), {16383, 16383}}), 2048},
    {"few to 16384", Joined({{100, 16384, 16384}}), 2048},
    // One run of colour 1 whose first or second position lies so far from
    // the others that their differences wrap back to small ones.
    {"one run from far below 0", Joined({{-2147482648, 500, 600}}), 100},
    {"one run to far past 2^31", Joined({{1000, -2147483148, 200}}), 100},
    {"one run, the last far past 2^31", Joined({{1000, 1500, -2147482648}}), 100},
    // Every word of a 4096-pixel line occupied, and drawn transitions at the
    // last, in the word past the line: the most words a list of them holds.
    {"every word to 4096, drawn at 4096", Joined({Ramp(3, 64, 64), {4096, 4096, 4096}}), 512},
    {"runs to 4096, drawn at 4096", Joined({Ramp(0, 100, 30), {4096, 4096}}), 512},
    {"runs to 4097", Joined({Ramp(0, 100, 30), {4097}}), 600},
    // Eight transitions, the most the gate reads in one masked load.
    {"eight transitions", Joined({Ramp(10, 30, 7), {300}}), 40},
    {"nine transitions", Joined({Ramp(10, 30, 8), {300}}), 40},
};

TEST(Conversion, EveryTierDrawsListsBuiltAgainstItsChecksAsTheModel) {
    for (const EdgeLine& line : kEdgeLines) {
        for (size_t firstIndex : {size_t{0}, size_t{1}}) {
            auto list = std::make_unique<int32_t[]>(line.list.size());
            std::copy(line.list.begin(), line.list.end(), list.get());
            std::vector<uint8_t> want(line.capacity);
            size_t wantBytes = ModelConvert(list.get(), line.list.size(), firstIndex, want.data(), line.capacity);
            for (const NamedConverter& converter : Converters()) {
                SCOPED_TRACE(converter.name + " " + line.what + " firstIndex " + std::to_string(firstIndex));
                auto output = std::make_unique<uint8_t[]>(line.capacity);
                size_t written = converter.convert(list.get(), line.list.size(), firstIndex, output.get(), line.capacity);
                ASSERT_EQ(written, wantBytes);
                ASSERT_EQ(0, std::memcmp(output.get(), want.data(), written));
            }
        }
    }
}

// Short lists on lines that are cleared and then painted a run at a time,
// each of whose transitions in turn falls below the one before, lies below
// 0, or lies past the output with a sound last after it: every tier draws
// them as the model, and writes nothing past what it returns.
TEST(Conversion, EveryTierClampsShortListsThatFallOrLieOutside) {
    constexpr size_t kCapacity = 4096;
    const int32_t unsound[] = {-5, INT32_MIN, 40000, INT32_MAX};
    for (size_t count = 2; count <= 6; ++count) {
        for (size_t broken = 0; broken < count; ++broken) {
            for (int32_t value : unsound) {
                for (bool fallsInstead : {false, true}) {
                    std::vector<int32_t> transitions;
                    for (size_t i = 0; i + 1 < count; ++i) transitions.push_back(int32_t(100 + 200 * i));
                    transitions.push_back(3000);
                    transitions[broken] = fallsInstead ? (broken == 0 ? -1 : transitions[broken - 1] - 50) : value;
                    const std::vector<int32_t> line = Joined({transitions});
                    auto list = std::make_unique<int32_t[]>(line.size());
                    std::copy(line.begin(), line.end(), list.get());
                    std::vector<uint8_t> want(kCapacity);
                    const size_t wantBytes = ModelConvert(list.get(), line.size(), 1, want.data(), kCapacity);
                    for (const NamedConverter& converter : Converters()) {
                        SCOPED_TRACE(converter.name + " " + Describe(line, 1));
                        auto output = std::make_unique<uint8_t[]>(kCapacity);
                        std::memset(output.get(), 0xA5, kCapacity);
                        const size_t written = converter.convert(list.get(), line.size(), 1, output.get(), kCapacity);
                        ASSERT_EQ(written, wantBytes);
                        ASSERT_EQ(0, std::memcmp(output.get(), want.data(), written));
                        for (size_t i = written; i < kCapacity; ++i) ASSERT_EQ(output[i], 0xA5) << "byte " << i;
                    }
                }
            }
        }
    }
}

// Capacities where the count of pixels stops fitting in 32 bits: a line
// drawn to INT32_MAX fills exactly the output, not a byte more. The output
// is untouched memory past what the line needs, so only its bytes are read.
TEST(Conversion, LastPositionAtTheEdgeOfTheCapacityArithmetic) {
    constexpr size_t kCapacity = size_t{INT32_MAX} / 8;  // 268435455 bytes, 2147483640 pixels
    std::vector<int32_t> list = {0, 3, INT32_MAX, RUN_LIST_END};
    auto output = std::make_unique<uint8_t[]>(kCapacity + 1);
    for (const NamedConverter& converter : Converters()) {
        output[kCapacity] = 0x5A;
        size_t written = converter.convert(list.data(), list.size(), 1, output.get(), kCapacity);
        EXPECT_EQ(written, kCapacity) << converter.name;
        EXPECT_EQ(output[kCapacity], 0x5A) << converter.name;
        EXPECT_EQ(output[0], 0x1F) << converter.name;
        EXPECT_EQ(output[kCapacity - 1], 0xFF) << converter.name;
    }
}

// ConvertRunList, as the module calls it, runs the most demanding tier this
// CPU runs, or the one TAV_CONVERT_TIER names where that runs here.
TEST(Conversion, ConvertRunListRunsTheBestTierOrTheNamedOne) {
    const ConversionTier* want = nullptr;
    for (const ConversionTier& tier : ConversionTiers()) {
        if (TierRuns(tier)) want = &tier;
    }
    ASSERT_NE(want, nullptr);
    if (const char* named = std::getenv("TAV_CONVERT_TIER")) {
        for (const ConversionTier& tier : ConversionTiers()) {
            if (std::strcmp(tier.name, named) == 0 && TierRuns(tier)) want = &tier;
        }
    }
    std::printf("ConvertRunList runs tier %s\n", want->name);
    const int32_t list[] = {0, 3, 17, RUN_LIST_END};
    uint8_t line[4];
    EXPECT_EQ(ConvertRunList(list, 4, 1, line, sizeof line), 3u);
    EXPECT_EQ(ActiveConversion(), want->convert);
    EXPECT_EQ(&SelectedConversionTier(), want);
}

// A tier runs only where the CPU has every feature it needs: one that needs
// a feature no CPU has never runs, whatever its function.
TEST(Conversion, ATierNeedingAFeatureTheCpuLacksDoesNotRun) {
    constexpr uint32_t kNoSuchFeature = 1u << 30;
    const ConversionTier impossible{"impossible", &ConvertRunListScalar, kNoSuchFeature};
    EXPECT_FALSE(TierRuns(impossible));
    const ConversionTier anyCpu{"any", &ConvertRunListScalar, 0};
    EXPECT_TRUE(TierRuns(anyCpu));
}

TEST(Conversion, WideLineIsFilledWholeGroupsAtATime) {
    // 256008 pixels with a few transitions: long runs of whole groups.
    std::vector<int32_t> list = {0, 3, 100000, 100001, 200017, 256008, -1};
    for (size_t firstIndex : {size_t{0}, size_t{1}}) {
        std::vector<uint8_t> want(32001 + 4, 0x11), have(32001 + 4, 0x22);
        size_t wantBytes = ModelConvert(list.data(), list.size(), firstIndex, want.data(), want.size());
        for (const NamedConverter& converter : Converters()) {
            std::fill(have.begin(), have.end(), 0x22);
            ASSERT_EQ(converter.convert(list.data(), list.size(), firstIndex, have.data(), have.size()), wantBytes);
            ASSERT_EQ(0, std::memcmp(have.data(), want.data(), wantBytes)) << converter.name;
        }
    }
}

// Lists at the numeric edges, each drawn by every tier with its list and its
// output touching a no-access page, so that a read or write one byte
// outside either faults in every build, natively and in 32 bits; the bytes
// are the pixel model's.
struct GuardedLine {
    std::string what;
    std::vector<int32_t> list;  // from element 0, with the terminator where there is one
    size_t firstIndex;
    size_t capacity;  // what the conversion is told; the buffer holds only what the line needs
};

// The line in either polarity: in the normal one a first element the
// conversion skips.
void AddBothPolarities(std::vector<GuardedLine>& lines, const std::string& what, std::vector<int32_t> transitions,
                       size_t capacity) {
    transitions.push_back(RUN_LIST_END);
    lines.push_back({what + ", opposite polarity", transitions, 0, capacity});
    transitions.insert(transitions.begin(), 0);
    lines.push_back({what, transitions, 1, capacity});
}

size_t BytesTo(int32_t position) { return (static_cast<size_t>(position) + 7) / 8; }

std::vector<GuardedLine> GuardedLines() {
    std::vector<GuardedLine> lines;
    // A ramp of small steps from near INT32_MAX that wraps to negative
    // positions, then falls: every difference is small and positive but the
    // last, and the positions fall all the same.
    {
        std::vector<int32_t> wraps = Ramp(2147481592, 256, 10);
        wraps.push_back(100);
        AddBothPolarities(lines, "ramp of 256s wrapping past INT32_MAX, width 800", wraps, 100);
    }
    for (int32_t step : {1, 8, 64, 255, 256}) {
        for (size_t count : {size_t{9}, size_t{10}, size_t{17}, size_t{64}, size_t{1000}}) {
            for (int32_t last : {100, 2047, 16383}) {
                std::vector<int32_t> wraps = Ramp(INT32_MAX - step * int32_t(count - 3), step, count);
                wraps.push_back(last);
                for (size_t capacity : {BytesTo(last), size_t{2048}, size_t{4096}}) {
                    AddBothPolarities(lines, "ramp of " + std::to_string(count) + " steps of " +
                                                 std::to_string(step) + " wrapping, then " + std::to_string(last),
                                      wraps, capacity);
                }
            }
        }
    }
    // Rising lists from a negative first position, dense and sparse.
    for (int32_t first : {-2, -256, -100000, INT32_MIN}) {
        for (int32_t step : {1, 3, 40, 256}) {
            std::vector<int32_t> rising = {first};
            for (int32_t p = first < -1000 ? 0 : first + step; p < 600 * step / 3; p += step) {
                if (p != RUN_LIST_END) rising.push_back(p);
            }
            for (size_t capacity : {BytesTo(rising.back()), size_t{2048}}) {
                AddBothPolarities(lines, "rising from " + std::to_string(first) + " by " + std::to_string(step),
                                  rising, capacity);
            }
        }
    }
    // Lines of 1 to 10 transitions, the last one on either side of a byte's,
    // a block's and the scratch row's end.
    for (int32_t last : {1, 8, 9, 255, 256, 257, 16383, 16384, 16385}) {
        for (size_t count = 1; count <= 10; ++count) {
            std::vector<int32_t> spread, bunched;
            for (size_t i = 1; i < count; ++i) {
                spread.push_back(last * int32_t(i) / int32_t(count));
                bunched.push_back(std::max(0, last - int32_t(count - i)));
            }
            spread.push_back(last);
            bunched.push_back(last);
            for (size_t capacity : {BytesTo(last), size_t{2047}, size_t{2048}, size_t{2049}, size_t{4096}}) {
                std::string what = std::to_string(count) + " transitions to " + std::to_string(last) + ", capacity " +
                                   std::to_string(capacity);
                AddBothPolarities(lines, what + ", spread", spread, capacity);
                AddBothPolarities(lines, what + ", bunched at the end", bunched, capacity);
            }
        }
    }
    // Many transitions to a last position about the scratch row's end, in
    // runs that each row form draws, into capacities about the row's.
    for (int32_t last : {16383, 16384, 16385}) {
        for (int32_t run : {1, 3, 9, 64, 65, 200, 256, 257, 1000}) {
            std::vector<int32_t> runs;
            for (int32_t p = run; p < last; p += run) runs.push_back(p);
            runs.push_back(last);
            if (runs.size() < 9) continue;
            for (size_t capacity : {size_t{2047}, size_t{2048}, size_t{2049}, size_t{4096}}) {
                AddBothPolarities(lines, "runs of " + std::to_string(run) + " to " + std::to_string(last) +
                                             ", capacity " + std::to_string(capacity),
                                  runs, capacity);
            }
        }
    }
    // The largest line: its last byte is the one the capacity's clamp to
    // 2^31 - 1 pixels decides. The buffer holds exactly the bytes it needs.
    for (size_t capacity : {size_t{INT32_MAX} / 8, size_t{INT32_MAX} / 8 + 1}) {
        lines.push_back({"a line to INT32_MAX, capacity " + std::to_string(capacity), {0, 5, INT32_MAX, -1}, 1,
                         capacity});
    }
    return lines;
}

// Lines longer than this are drawn from the model's transitions a run at a
// time: the largest have 2^31 pixels.
constexpr size_t kLargestModelBytes = 4096;

std::vector<uint8_t> ModelLine(const uint8_t* list, size_t count, size_t firstIndex, size_t capacity) {
    std::vector<int32_t> transitions = ModelTransitions(list, count, firstIndex, capacity);
    if (transitions.empty()) return {};
    std::vector<uint8_t> line(BytesTo(transitions.back()), 0);
    if (line.size() <= kLargestModelBytes) {
        ModelConvert(list, count, firstIndex, line.data(), capacity);
        return line;
    }
    for (size_t i = 0; i + 1 < transitions.size(); i += 2) {
        size_t from = size_t(transitions[i]), to = size_t(transitions[i + 1]);
        for (; from < to && from % 8 != 0; ++from) line[from / 8] |= uint8_t(0x80u >> from % 8);
        if (to - from >= 8) {
            std::memset(line.data() + from / 8, 0xFF, (to - from) / 8);
            from += (to - from) / 8 * 8;
        }
        for (; from < to; ++from) line[from / 8] |= uint8_t(0x80u >> from % 8);
    }
    return line;
}

void DrawAtNoAccessPages(const NamedConverter& converter, const GuardedLine& line, GuardedBlock::Edge edge) {
    const size_t listBytes = line.list.size() * 4;
    GuardedBlock list(line.list.data(), listBytes, edge);
    std::vector<uint8_t> want = ModelLine(list.data(), line.list.size(), line.firstIndex, line.capacity);
    GuardedBlock output(want.size(), edge);
    std::memset(output.data(), 0xA5, output.size());
    size_t written = converter.convert(list.data(), line.list.size(), line.firstIndex, output.data(), line.capacity);
    ASSERT_EQ(written, want.size());
    ASSERT_TRUE(std::equal(want.begin(), want.end(), output.data()));
    ASSERT_TRUE(listBytes == 0 || std::memcmp(list.data(), line.list.data(), listBytes) == 0)
        << "the list is only read";
}

TEST(Conversion, EveryTierDrawsEdgeListsInsideListsAndOutputsThatTouchNoAccessPages) {
    const std::vector<GuardedLine> lines = GuardedLines();
    for (const NamedConverter& converter : Converters()) {
        for (const GuardedLine& line : lines) {
            for (GuardedBlock::Edge edge : {GuardedBlock::AT_END, GuardedBlock::AT_START}) {
                // Lines told a huge capacity once: their output's end is the edge that matters.
                if (edge == GuardedBlock::AT_START && line.capacity > kLargestModelBytes) continue;
                SCOPED_TRACE(converter.name + ": " + line.what + (edge == GuardedBlock::AT_END ? "" : ", at pages' starts"));
                DrawAtNoAccessPages(converter, line, edge);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Lists as the fuzzers build them (fuzz/run_list_builder.h), from random
// bytes: ramps, repeats, falls and positions near the edges, with or without
// a terminator, into capacities about the last position.
TEST(Conversion, EveryTierDrawsBuiltListsInsideNoAccessPages) {
    std::mt19937 random(20261225);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes(size_t(byte(random)) % 48 + 4);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(random));
        FuzzInput input(bytes.data(), bytes.size());
        std::vector<int32_t> list = run_list_builder::BuildPositions(input);
        const int32_t last = list.empty() ? 0 : std::max(list.back(), 0);
        if (round % 8 != 0) list.push_back(RUN_LIST_END);
        const size_t firstIndex = round % 2;
        const size_t capacities[] = {BytesTo(last), BytesTo(last) + 1, BytesTo(last) - (last > 8 ? 1 : 0), 2048, 300};
        size_t capacity = capacities[size_t(round / 2) % std::size(capacities)];
        if (capacity > 1 << 16) capacity = 1 << 16;
        GuardedLine line{"built from bytes of round " + std::to_string(round), list, firstIndex, capacity};
        for (const NamedConverter& converter : Converters()) {
            SCOPED_TRACE(converter.name + " round " + std::to_string(round) + " capacity " +
                         std::to_string(capacity) + " " + Describe(list, firstIndex));
            DrawAtNoAccessPages(converter, line, round % 3 == 0 ? GuardedBlock::AT_START : GuardedBlock::AT_END);
            if (HasFatalFailure()) return;
        }
    }
}

// The edges where the vector forms change or end: lines of 1 to 4 pixels
// and around a word, a block of 512, 4096 and the longest line the rows
// hold (16383; 16384 is the scalar walk's); counts about the forms of few,
// a step of 8 or 16 positions, and a word of 64; runs within a word, one run
// longer, dense lines, and positions given twice. Both polarities, every
// capacity from a byte short to a block more, and guard bytes after it.
enum class Shape { kSpread, kShortRuns, kOneLongRun, kDense, kRepeats };

std::vector<int32_t> EdgeList(std::mt19937& random, int32_t last, size_t count, Shape shape) {
    std::uniform_int_distribution<int32_t> anywhere(0, last);
    std::vector<int32_t> positions;
    if (shape == Shape::kDense) count = std::max<size_t>(count, static_cast<size_t>(last) / 2 + 1);
    if (shape == Shape::kSpread || shape == Shape::kRepeats) {
        for (size_t i = 0; i + 1 < count; ++i) positions.push_back(anywhere(random));
        std::sort(positions.begin(), positions.end());
        if (shape == Shape::kRepeats) {
            for (size_t i = 1; i < positions.size(); i += 2) positions[i] = positions[i - 1];
        }
    } else {
        const int32_t longest = shape == Shape::kDense ? 3 : 64;
        std::uniform_int_distribution<int32_t> step(shape == Shape::kDense ? 0 : 1, longest);
        const size_t longRunAt = count / 2;
        int32_t x = std::max(0, last - int32_t(count) * (longest / 2 + 1));
        x = std::uniform_int_distribution<int32_t>(0, x)(random);
        for (size_t i = 0; i + 1 < count; ++i) {
            positions.push_back(std::min(x, last));
            x += shape == Shape::kOneLongRun && i == longRunAt ? 65 + step(random) * 8 : step(random);
        }
    }
    std::vector<int32_t> list = {anywhere(random)};  // element 0: opposite polarity's first
    list.insert(list.end(), positions.begin(), positions.end());
    list.push_back(last);
    list.push_back(RUN_LIST_END);
    return list;
}

TEST(Conversion, EveryTierDrawsTheFormsEdgesAsTheScalarWalk) {
    std::mt19937 random(20261226);
    const int32_t lasts[] = {1, 2, 3, 4, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 16382, 16383, 16384};
    const size_t counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 63, 64, 65};
    const Shape shapes[] = {Shape::kSpread, Shape::kShortRuns, Shape::kOneLongRun, Shape::kDense, Shape::kRepeats};
    constexpr size_t kGuard = 64;
    int round = 0;
    for (int32_t last : lasts) {
        for (size_t count : counts) {
            for (Shape shape : shapes) {
                const std::vector<int32_t> list = EdgeList(random, last, count, shape);
                const size_t bytes = (static_cast<size_t>(last) + 7) / 8;
                for (size_t capacity : {bytes - 1, bytes, bytes + 1, bytes + 64}) {
                    for (size_t firstIndex : {size_t{0}, size_t{1}}) {
                        ++round;
                        std::vector<uint8_t> want(capacity + kGuard, 0x5A);
                        const size_t wantBytes =
                            ConvertRunListScalar(list.data(), list.size(), firstIndex, want.data(), capacity);
                        if (round % 16 == 0) {
                            std::vector<uint8_t> model(capacity + kGuard, 0x5A);
                            ASSERT_EQ(ModelConvert(list.data(), list.size(), firstIndex, model.data(), capacity),
                                      wantBytes);
                            ASSERT_EQ(model, want) << Describe(list, firstIndex);
                        }
                        for (const NamedConverter& converter : Converters()) {
                            std::vector<uint8_t> have(capacity + kGuard, 0xA5);
                            const size_t haveBytes =
                                converter.convert(list.data(), list.size(), firstIndex, have.data(), capacity);
                            SCOPED_TRACE(converter.name + " last " + std::to_string(last) + " count " +
                                         std::to_string(count) + " shape " + std::to_string(int(shape)) +
                                         " capacity " + std::to_string(capacity) + " firstIndex " +
                                         std::to_string(firstIndex));
                            ASSERT_EQ(haveBytes, wantBytes);
                            ASSERT_EQ(0, std::memcmp(have.data(), want.data(), haveBytes));
                            for (size_t i = haveBytes; i < have.size(); ++i) ASSERT_EQ(have[i], 0xA5) << "byte " << i;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
