// Fuzzes the run-list conversion on its own: any bytes as elements, at any
// alignment, either polarity and any output capacity, through every tier of
// the conversion that this CPU runs (the ones it does not are named once, on
// the first input), ConvertRunList, and the group-by-group one. Each must
// write exactly what the pixel model writes, return the same count, stay
// inside its output (the buffers are heap blocks of exactly the bytes
// allowed, so AddressSanitizer sees a stray byte) and leave every byte it
// did not write as it was.
//
// Input: the elements, then four control bytes at the end (when the input
// has them): flags, a 16-bit capacity value and the fill byte of the output.
//   flags bit 0      firstIndex (0: opposite polarity, 1: normal)
//   flags bits 1-3   offset of the first element from an aligned address
//   flags bits 4-5   how the capacity is chosen (see ChooseCapacity)
//   flags bits 6-7   offset of the output from an aligned address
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
#include "tests/support/pixel_model.h"

namespace {

using Converter = size_t (*)(const void* runList, size_t elementCount, size_t firstIndex,
                             uint8_t* output, size_t outputCapacity);

constexpr size_t kControlBytes = 4;

// The most output bytes a run allocates; lines that need more are converted
// into a smaller capacity instead, which clips them. The pixel model takes a
// step per pixel, so larger buffers would only slow the fuzzer down.
constexpr size_t kMaxOutputBytes = size_t{1} << 14;

// Capacities no real buffer here has: the conversion is told one of them
// while the buffer holds only what the line needs, so the capacity's own
// arithmetic is tried without allocating it.
constexpr size_t kHugeCapacities[] = {
    size_t{INT32_MAX} / 8, size_t{INT32_MAX} / 8 + 1, size_t{INT32_MAX},
    size_t{1} << 32,       std::numeric_limits<size_t>::max(),
};

struct Control {
    size_t firstIndex = 1;
    size_t listOffset = 0;
    unsigned capacityMode = 0;
    size_t outputOffset = 0;
    uint16_t capacityValue = 0;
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

Capacity ChooseCapacity(const Control& control, const uint8_t* list, size_t count) {
    const size_t anyCapacity = control.capacityValue % (kMaxOutputBytes + 1);
    const Capacity small{anyCapacity, anyCapacity};
    switch (control.capacityMode) {
    case 0:  // any capacity up to the limit
        return small;
    case 1: {  // exactly what the line needs, or a few bytes less
        size_t need = ModelBytes(list, count, control.firstIndex, kMaxOutputBytes + 1);
        if (need > kMaxOutputBytes) return small;
        size_t shortBy = control.capacityValue % 9;
        size_t capacity = need > shortBy ? need - shortBy : 0;
        return {capacity, capacity};
    }
    case 2: {  // told a huge capacity, given what the line needs
        size_t declared = kHugeCapacities[control.capacityValue % std::size(kHugeCapacities)];
        size_t need = ModelBytes(list, count, control.firstIndex, declared);
        if (need > kMaxOutputBytes) return small;
        return {declared, need};
    }
    default:  // tiny capacities, where clipping is the rule
        return {control.capacityValue % 16u, control.capacityValue % 16u};
    }
}

struct Result {
    size_t written;
    std::unique_ptr<uint8_t[]> block;  // outputOffset + allocated bytes
};

Result Run(Converter convert, const uint8_t* list, size_t count, const Control& control,
           const Capacity& capacity, uint8_t fill) {
    size_t blockBytes = control.outputOffset + capacity.allocated;
    Result result{0, std::unique_ptr<uint8_t[]>(new uint8_t[blockBytes])};
    std::memset(result.block.get(), fill, blockBytes);
    result.written = convert(list, count, control.firstIndex, result.block.get() + control.outputOffset,
                             capacity.declared);
    FUZZ_CHECK(result.written <= capacity.declared);
    FUZZ_CHECK(result.written <= capacity.allocated);
    for (size_t i = 0; i < blockBytes; ++i) {
        bool written = i >= control.outputOffset && i < control.outputOffset + result.written;
        if (!written) FUZZ_CHECK(result.block[i] == fill);
    }
    return result;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Control control;
    size_t listBytes = size;
    if (size >= kControlBytes) {
        listBytes = size - kControlBytes;
        FuzzInput tail(data + listBytes, kControlBytes);
        uint8_t flags = tail.Byte();
        control.firstIndex = flags & 1u;
        control.listOffset = (flags >> 1) & 7u;
        control.capacityMode = (flags >> 4) & 3u;
        control.outputOffset = (flags >> 6) & 3u;
        control.capacityValue = tail.U16();
        control.fill = tail.Byte();
    }

    // The list in a block of exactly its whole elements, at the chosen
    // offset from an aligned address: a read past its end is a finding.
    size_t count = listBytes / 4;
    std::unique_ptr<uint8_t[]> listBlock(new uint8_t[control.listOffset + count * 4]);
    uint8_t* list = listBlock.get() + control.listOffset;
    if (count != 0) std::memcpy(list, data, count * 4);

    Capacity capacity = ChooseCapacity(control, list, count);
    // Different fills show a conversion that reads its output before writing.
    Result model = Run(&ModelConvert, list, count, control, capacity, control.fill);
    const uint8_t* expected = model.block.get() + control.outputOffset;
    static const std::vector<Converter> conversions = Conversions();
    uint8_t fill = control.fill;
    for (Converter convert : conversions) {
        fill = static_cast<uint8_t>(fill * 5 + 0x5B);
        Result result = Run(convert, list, count, control, capacity, fill);
        FUZZ_CHECK(result.written == model.written);
        FUZZ_CHECK(std::memcmp(result.block.get() + control.outputOffset, expected, model.written) == 0);
    }
    // The list is only read.
    FUZZ_CHECK(count == 0 || std::memcmp(list, data, count * 4) == 0);
    return 0;
}
