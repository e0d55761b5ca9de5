// Fuzzes the run-list conversion on its own, through every tier of the
// conversion that this CPU runs (the ones it does not are named once, on the
// first input), ConvertRunList, and the group-by-group one. Each must write
// exactly what the pixel model writes (the scalar walk stands in for it on
// lines too long for a pixel at a time), return the same count, stay inside
// its output (the buffers are heap blocks of exactly the bytes allowed, so
// AddressSanitizer sees a stray byte) and leave every byte it did not write
// as it was. The list, too, is a heap block of exactly its elements.
//
// Input: a mode byte, then what the mode reads.
//   0xE0 and above   raw: the rest of the input is the elements, then four
//                    control bytes at the end (when it has them): flags, a
//                    16-bit capacity value and the fill byte of the output
//       flags bit 0      firstIndex (0: opposite polarity, 1: normal)
//       flags bits 1-3   offset of the first element from an aligned address
//       flags bits 4-5   how the capacity is chosen (see ChooseCapacity)
//       flags bits 6-7   offset of the output from an aligned address
//   below 0xE0       structured: the mode's own bits, the output's fill
//                    byte, the capacity (see StructuredCapacity), then the
//                    list's positions as run_list_builder.h builds them
//       mode bit 0       firstIndex
//       mode bits 1-2    offset of the first element from an aligned address
//       mode bits 3-4    offset of the output from an aligned address
//       mode bits 5-7    0 to 4: the terminator ends the list; 5: none;
//                        6: a terminator with positions after it
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "convert/run_list.h"
#include "convert/run_list_tiers.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_list_builder.h"
#include "tests/support/pixel_model.h"

namespace {

using Converter = size_t (*)(const void* runList, size_t elementCount, size_t firstIndex,
                             uint8_t* output, size_t outputCapacity);

constexpr size_t kControlBytes = 4;
constexpr uint8_t kRawMode = 0xE0;

// The most output bytes checked against the pixel model, which takes a step
// per pixel (past the scratch row's end, 2^14 pixels); longer lines, up to
// kMaxOutputBytes, are checked against the scalar walk, so that last
// positions on both sides of 2^24 are drawn and not only clipped. Lines
// that need more are converted into a smaller capacity instead, which
// clips them.
constexpr size_t kMaxModelBytes = size_t{1} << 12;
constexpr size_t kMaxOutputBytes = (size_t{1} << 21) + (size_t{1} << 13);

// The scratch row of a vector tier, in bytes: capacities about it decide
// whether a line's last position may lie at its end.
constexpr size_t kScratchRowBytes = 2048;

// Capacities no real buffer here has: the conversion is told one of them
// while the buffer holds only what the line needs, so the capacity's own
// arithmetic is tried without allocating it.
constexpr size_t kHugeCapacities[] = {
    size_t{INT32_MAX} / 8 - 1, size_t{INT32_MAX} / 8, size_t{INT32_MAX} / 8 + 1, size_t{INT32_MAX},
    size_t{1} << 32,           std::numeric_limits<size_t>::max(),
};

struct Control {
    size_t firstIndex = 1;
    size_t listOffset = 0;
    size_t outputOffset = 0;
    uint8_t fill = 0;
};

// The bytes the model writes for this list into `capacity` bytes.
size_t ModelBytes(const uint8_t* list, size_t count, size_t firstIndex, size_t capacity) {
    std::vector<int32_t> transitions = ModelTransitions(list, count, firstIndex, capacity);
    return transitions.empty() ? 0 : (static_cast<size_t>(transitions.back()) + 7) / 8;
}

struct Capacity {
    size_t declared;   // what the conversion is told
    size_t allocated;  // what the buffer really holds
};

// What the conversion is told, and a buffer of exactly that, or of what the
// line needs when that is less than a huge capacity; a line that needs more
// than the fuzzer checks gets the largest capacity the model checks.
Capacity Allocation(size_t declared, const uint8_t* list, size_t count, size_t firstIndex) {
    if (declared <= kMaxOutputBytes) return {declared, declared};
    size_t need = ModelBytes(list, count, firstIndex, declared);
    if (need > kMaxOutputBytes) return {kMaxModelBytes, kMaxModelBytes};
    return {declared, need};
}

// Raw mode's capacity, from flags bits 4-5 and the 16-bit value: up to a
// line of 2^17 pixels, past the scratch row's end by far.
Capacity ChooseCapacity(unsigned mode, uint16_t value, const uint8_t* list, size_t count, size_t firstIndex) {
    constexpr size_t kMostBytes = size_t{1} << 14;
    const size_t anyCapacity = value % (kMostBytes + 1);
    switch (mode) {
    case 0:  // any capacity up to the limit
        return {anyCapacity, anyCapacity};
    case 1: {  // exactly what the line needs, or a few bytes less
        size_t need = ModelBytes(list, count, firstIndex, kMostBytes + 1);
        if (need > kMostBytes) return {anyCapacity, anyCapacity};
        size_t shortBy = value % 9;
        size_t capacity = need > shortBy ? need - shortBy : 0;
        return {capacity, capacity};
    }
    case 2:  // told a huge capacity, given what the line needs
        return Allocation(kHugeCapacities[value % std::size(kHugeCapacities)], list, count, firstIndex);
    default:  // tiny capacities, where clipping is the rule
        return {value % 16u, value % 16u};
    }
}

// Structured mode's capacity: a kind byte (% 8), then the kind's bytes.
//   0-3    the bytes up to the list's last position (as it stands in the
//          list, 0 when negative), plus a signed byte % 9
//   4      the scratch row's bytes, plus a signed byte % 9
//   5      a U16, up to the model's limit
//   6      one of kHugeCapacities (a byte picks it)
//   7      0 to 15 bytes (a byte % 16)
Capacity StructuredCapacity(FuzzInput& input, int32_t lastPosition, const uint8_t* list, size_t count,
                            size_t firstIndex) {
    auto plus = [&](size_t base) {
        int delta = static_cast<int8_t>(input.Byte()) % 9;
        return delta < 0 && base < size_t(-delta) ? size_t{0} : base + static_cast<size_t>(int64_t{delta});
    };
    switch (input.Byte() % 8u) {
    case 0:
    case 1:
    case 2:
    case 3: {
        size_t lastBytes = (static_cast<size_t>(lastPosition < 0 ? 0 : lastPosition) + 7) / 8;
        return Allocation(plus(lastBytes), list, count, firstIndex);
    }
    case 4:
        return Allocation(plus(kScratchRowBytes), list, count, firstIndex);
    case 5: {
        size_t capacity = input.U16() % (kMaxModelBytes + 1);
        return {capacity, capacity};
    }
    case 6:
        return Allocation(kHugeCapacities[input.Byte() % std::size(kHugeCapacities)], list, count, firstIndex);
    default: {
        size_t capacity = input.Byte() % 16u;
        return {capacity, capacity};
    }
    }
}

// By one memcmp of the bytes with themselves one further on: a loop here
// would be traced compare by compare, and cost more than the conversions.
bool AllBytesAre(const uint8_t* bytes, size_t count, uint8_t value) {
    return count == 0 || (bytes[0] == value && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

// A heap block of outputOffset + allocated bytes, the output at its offset:
// every conversion draws into the same one in turn, each after filling it
// anew, so that a long line costs two allocations and not one a conversion.
struct Output {
    Output(const Control& control, const Capacity& capacity)
        : blockBytes(control.outputOffset + capacity.allocated), block(new uint8_t[blockBytes]),
          line(block.get() + control.outputOffset) {}
    size_t blockBytes;
    std::unique_ptr<uint8_t[]> block;
    uint8_t* line;
};

// Converts into `output` filled with `fill`; returns the bytes written, each
// byte it did not write checked to hold the fill still.
size_t Run(Converter convert, const uint8_t* list, size_t count, const Control& control,
           const Capacity& capacity, uint8_t fill, Output& output) {
    std::memset(output.block.get(), fill, output.blockBytes);
    size_t written = convert(list, count, control.firstIndex, output.line, capacity.declared);
    FUZZ_CHECK(written <= capacity.declared);
    FUZZ_CHECK(written <= capacity.allocated);
    FUZZ_CHECK(AllBytesAre(output.block.get(), control.outputOffset, fill));
    const size_t end = control.outputOffset + written;
    FUZZ_CHECK(AllBytesAre(output.block.get() + end, output.blockBytes - end, fill));
    return written;
}

// Every conversion checked: the tiers this CPU runs, ConvertRunList and the
// group walk.
std::vector<Converter> Conversions() {
    std::vector<Converter> conversions = {&ConvertRunList, &ConvertRunListByGroups};
    for (const ConversionTier& tier : ConversionTiers()) {
        if (TierRuns(tier)) {
            conversions.push_back(tier.convert);
        } else {
            std::fprintf(stderr, "conversion tier %s: SKIPPED, this CPU or build does not run it\n", tier.name);
        }
    }
    return conversions;
}

// The list's elements in a block of exactly their bytes, at the chosen
// offset from an aligned address: a read past its end is a finding.
struct ListBlock {
    ListBlock(const std::vector<uint8_t>& bytes, size_t offset)
        : count(bytes.size() / 4), block(new uint8_t[offset + count * 4]), list(block.get() + offset) {
        if (count != 0) std::memcpy(list, bytes.data(), count * 4);
    }
    size_t count;
    std::unique_ptr<uint8_t[]> block;
    uint8_t* list;
};

void Check(const ListBlock& list, const std::vector<uint8_t>& elements, const Control& control,
           const Capacity& capacity) {
    // The model on lines it can draw quickly, the scalar walk on longer ones.
    const size_t need = ModelBytes(list.list, list.count, control.firstIndex, capacity.declared);
    Converter reference = need <= kMaxModelBytes ? &ModelConvert : &ConvertRunListScalar;
    Output want(control, capacity);
    const size_t wantBytes = Run(reference, list.list, list.count, control, capacity, control.fill, want);
    FUZZ_CHECK(wantBytes == need);
    static const std::vector<Converter> conversions = Conversions();
    Output have(control, capacity);
    // Different fills show a conversion that reads its output before writing.
    uint8_t fill = control.fill;
    for (Converter convert : conversions) {
        fill = static_cast<uint8_t>(fill * 5 + 0x5B);
        FUZZ_CHECK(Run(convert, list.list, list.count, control, capacity, fill, have) == wantBytes);
        FUZZ_CHECK(std::memcmp(have.line, want.line, wantBytes) == 0);
    }
    // The list is only read.
    FUZZ_CHECK(list.count == 0 || std::memcmp(list.list, elements.data(), list.count * 4) == 0);
}

// Any bytes as elements, the control bytes at the end.
void RawInput(const uint8_t* data, size_t size) {
    Control control;
    unsigned capacityMode = 0;
    uint16_t capacityValue = 0;
    size_t listBytes = size;
    if (size >= kControlBytes) {
        listBytes = size - kControlBytes;
        FuzzInput tail(data + listBytes, kControlBytes);
        uint8_t flags = tail.Byte();
        control.firstIndex = flags & 1u;
        control.listOffset = (flags >> 1) & 7u;
        capacityMode = (flags >> 4) & 3u;
        control.outputOffset = (flags >> 6) & 3u;
        capacityValue = tail.U16();
        control.fill = tail.Byte();
    }
    std::vector<uint8_t> elements(data, data + listBytes / 4 * 4);
    ListBlock list(elements, control.listOffset);
    Check(list, elements, control,
          ChooseCapacity(capacityMode, capacityValue, list.list, list.count, control.firstIndex));
}

// A list of ramps, repeats and falls near the numeric edges.
void StructuredInput(uint8_t mode, FuzzInput& input) {
    Control control;
    control.firstIndex = mode & 1u;
    control.listOffset = (mode >> 1) & 3u;
    control.outputOffset = (mode >> 3) & 3u;
    const unsigned terminator = mode >> 5;
    control.fill = input.Byte();
    // The capacity's bytes come before the list's, so that they keep their
    // place when the list changes; they are read once the list is built.
    const uint8_t capacityBytes[] = {input.Byte(), input.Byte(), input.Byte()};
    std::vector<int32_t> positions = run_list_builder::BuildPositions(input);
    const int32_t lastPosition = positions.empty() ? 0 : positions.back();
    if (terminator != 5) positions.push_back(RUN_LIST_END);
    if (terminator == 6) positions.insert(positions.end(), {8, 16384, INT32_MAX});
    std::vector<uint8_t> elements(positions.size() * 4);
    std::memcpy(elements.data(), positions.data(), elements.size());
    ListBlock list(elements, control.listOffset);
    FuzzInput capacityInput(capacityBytes, sizeof capacityBytes);
    Check(list, elements, control,
          StructuredCapacity(capacityInput, lastPosition, list.list, list.count, control.firstIndex));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    if (mode >= kRawMode) {
        RawInput(data + 1, size - 1);
    } else {
        FuzzInput input(data + 1, size - 1);
        StructuredInput(mode, input);
    }
    return 0;
}
