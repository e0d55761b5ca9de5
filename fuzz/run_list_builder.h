// Run lists built from a few structural choices, shared by the fuzzers: the
// faults of a conversion sit at numeric edges (a ramp whose positions wrap
// past INT32_MAX, a last position one past the scratch row, a capacity one
// byte short), and a list of random bytes almost never reaches them. Each
// list is a short sequence of segments, each a ramp, a repeat, a fall or a
// position near an edge, so a mutation of one byte moves a whole ramp.
//
// Input (as FuzzInput reads it; running out reads zeros):
//   list       segment count (1 + byte % 4), the segments, then a byte: odd
//              ends the list at an anchor of its own, even leaves it as the
//              segments left it
//   segment    a kind byte (byte % 8: the ramps have two of the eight), then
//              the kind's own bytes
//     STEPS    count (1 + byte % 64), then per position one step byte:
//              below 160 rises by it, below 224 rises by a U16, below 240
//              falls by step - 223, else a U32 is the position itself
//     RAMP     an anchor, a step, a count (1 + byte) and a byte `back`
//              (% count): the positions anchor - back * step, then step
//              after step, so that the ramp passes its anchor; each sum is
//              taken in 32 bits, so a ramp near INT32_MAX wraps
//     REPEAT   count (1 + byte % 16) copies of the position before
//     FALL     the position before less a step (negative ones included)
//     ANCHOR   one position near an edge
//     SPREAD   count (1 + U16 % 4096) positions rising by 1 to a longest run
//              (a byte picks it from kLongestRuns), in a pattern set by a
//              byte: dense and sparse lines
//   anchor     an edge (byte % the edges) plus a signed offset (a signed byte,
//              or a signed U16 when the edge byte's top bit is set)
//   step       a byte: below the table's size a step from kSteps, 255 a U32,
//              else the byte itself
// The positions come without the terminator: the caller adds it, or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_input.h"

namespace run_list_builder {

// Positions at which a conversion changes how it works: byte, word and
// block boundaries, the scratch row's end (2^14 pixels, 2^11 bytes), the
// largest widths (2^24), and the ends of the 32-bit range.
inline constexpr int32_t kEdges[] = {
    0, 64, 256, 2048, 16384, 1 << 24, INT32_MAX, INT32_MIN,
};

// Steps about the reach of each drawing form, a pixel either side.
inline constexpr int32_t kSteps[] = {
    0,   1,   2,   3,   4,    5,    7,    8,    9,     15,      16,         17, 31, 32, 33, 63,
    64,  65,  127, 128, 255,  256,  257,  511,  1024,  1025,    4096, 1 << 16, 1 << 24, INT32_MAX, -1, -256,
};

// The longest run of a SPREAD segment: the byte row's, the rows of fills'
// reach (64 and 256 pixels), and past them.
inline constexpr int32_t kLongestRuns[] = {1, 2, 3, 4, 5, 8, 32, 63, 64, 65, 255, 256, 257, 1024, 1025, 65536};

inline int32_t Wrapping(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

inline int32_t Anchor(FuzzInput& input) {
    uint8_t edge = input.Byte();
    int32_t offset = (edge & 0x80u) != 0 ? static_cast<int16_t>(input.U16()) : static_cast<int8_t>(input.Byte());
    return Wrapping(int64_t{kEdges[(edge & 0x7Fu) % std::size(kEdges)]} + offset);
}

inline int32_t Step(FuzzInput& input) {
    uint8_t choice = input.Byte();
    if (choice < std::size(kSteps)) return kSteps[choice];
    if (choice == 255) return static_cast<int32_t>(input.U32());
    return choice;
}

enum Kind : uint8_t { STEPS, RAMP, REPEAT, FALL, ANCHOR, SPREAD };
inline constexpr Kind kKinds[] = {STEPS, RAMP, REPEAT, FALL, ANCHOR, SPREAD, RAMP, STEPS};

// The positions of one run list from element 0 on, without a terminator.
inline std::vector<int32_t> BuildPositions(FuzzInput& input) {
    std::vector<int32_t> positions;
    int32_t position = 0;
    auto add = [&](int32_t p) {
        position = p;
        positions.push_back(p);
    };
    const size_t segments = 1 + input.Byte() % 4u;
    for (size_t segment = 0; segment < segments; ++segment) {
        switch (kKinds[input.Byte() % std::size(kKinds)]) {
        case STEPS: {
            size_t count = 1 + input.Byte() % 64u;
            for (size_t i = 0; i < count; ++i) {
                uint8_t step = input.Byte();
                if (step < 160) {
                    add(Wrapping(int64_t{position} + step));
                } else if (step < 224) {
                    add(Wrapping(int64_t{position} + input.U16()));
                } else if (step < 240) {
                    add(Wrapping(int64_t{position} - (step - 223)));
                } else {
                    add(static_cast<int32_t>(input.U32()));
                }
            }
            break;
        }
        case RAMP: {
            int32_t anchor = Anchor(input);
            int32_t step = Step(input);
            size_t count = 1 + size_t{input.Byte()};
            size_t back = input.Byte() % count;
            uint32_t p = static_cast<uint32_t>(anchor) - static_cast<uint32_t>(back) * static_cast<uint32_t>(step);
            for (size_t i = 0; i < count; ++i, p += static_cast<uint32_t>(step)) add(static_cast<int32_t>(p));
            break;
        }
        case REPEAT: {
            size_t count = 1 + input.Byte() % 16u;
            for (size_t i = 0; i < count; ++i) add(position);
            break;
        }
        case FALL:
            add(Wrapping(int64_t{position} - Step(input)));
            break;
        case ANCHOR:
            add(Anchor(input));
            break;
        case SPREAD: {
            size_t count = 1 + input.U16() % 4096u;
            int64_t longest = kLongestRuns[input.Byte() % std::size(kLongestRuns)];
            uint32_t state = 1u + input.Byte();
            for (size_t i = 0; i < count; ++i) {
                state = state * 1103515245u + 12345u;
                add(Wrapping(int64_t{position} + 1 + int64_t{state >> 8} % longest));
            }
            break;
        }
        }
    }
    if ((input.Byte() & 1u) != 0) add(Anchor(input));
    return positions;
}

}  // namespace run_list_builder
