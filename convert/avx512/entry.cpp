// The avx512 tier: AVX-512 F, BW, VL, DQ and VBMI2, VPCLMULQDQ and GFNI, with
// POPCNT and the avx2 tier's sets. Its entry passes every list through the
// gate (convert/sound_list.h) and gives the sound ones to the form their
// transitions call for; every other list takes the scalar walk, whose
// bytes every form writes too. Every sound list has a form here, whatever
// its count and length.
//
//   transitions   runs                                        form
//   1             -                                           zeros (few.h)
//   2 to 8        -                                           2 to 8 fills a word (few.h)
//   9 or more     mean run (Last / Count) up to kDenseRun     a byte a pixel (byte_row.h)
//   9 or more     any other, Last up to 4096                  a list of the occupied words (word_list.h)
//   9 or more     RunBound() up to a word (64)                running words (running_fills.h)
//   9 or more     any other                                   running words and marks (word_row.h)
//
// The forms of few take lists of up to SoundList::kFewest transitions, whose
// runs the gate bounds by Last() alone; their cost grows with the blocks
// and the fills, and at 8 fills is still below a row's. Lists of up to 4
// (the sparse lines, most of a page's) take the gate's check of 4, which
// reads them in one vector, and those of 5 to 8 its check of 8; natively a
// blank line takes its check of 1 first.
//
// The row forms' cost is one or two stores a transition and a few
// instructions a block of 512 pixels. The entry realigns the stack, since a
// 32-bit Windows caller guarantees 4 bytes only.
#include "convert/run_list_tiers.h"

#ifdef TAV_HAVE_VECTOR_TIERS

// GCC 12's AVX-512 intrinsics start the vectors they leave undefined from
// themselves, which its flow analysis then reports in every caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "convert/avx512/byte_row.h"
#include "convert/avx512/few.h"
#include "convert/avx512/running_fills.h"
#include "convert/avx512/word_list.h"
#include "convert/avx512/word_row.h"

namespace avx512 {
namespace {

constexpr size_t kMostForFew = SoundList::kFewest;
// The most transitions of a sparse line: blank, or one or two runs.
constexpr size_t kMostForSparse = 4;
// The longest mean run, in pixels, of the byte row.
constexpr int64_t kDenseRun = 4;

// Lines of more than kMostForSparse transitions and up to kMostForFew,
// through the gate's check of that many. Apart from the entry, so that the
// sparse lines' check reads four transitions at most.
[[gnu::noinline]] TAV_AVX512 size_t DrawSeveral(const void* runList, size_t elementCount, size_t firstIndex,
                                                uint8_t* output, size_t outputCapacity) {
    if (const auto list = SoundList::Check<kMostForFew>(runList, elementCount, firstIndex, outputCapacity)) {
        if (list->Count() < 6) return DrawFew<4>(*list, output);
        if (list->Count() < 8) return DrawFew<6>(*list, output);
        return DrawFew<8>(*list, output);
    }
    return ConvertRunListScalar(runList, elementCount, firstIndex, output, outputCapacity);
}

// Lines of more than kMostForFew transitions, through the whole gate. Apart
// from the entry, which reaches it by a jump, so that the lines of few
// transitions (most of a page's) save none of the registers that the rows
// need.
[[gnu::noinline]] TAV_AVX512 size_t DrawMany(const void* runList, size_t elementCount, size_t firstIndex,
                                             uint8_t* output, size_t outputCapacity) {
    // Only the lines too long for the word list may take the forms that ask
    // for the bound on runs.
    if (const auto list = SoundList::Check<SIZE_MAX, kWordListLastMax>(runList, elementCount, firstIndex,
                                                                        outputCapacity)) {
        if (int64_t(list->Count()) * kDenseRun >= list->Last()) return DrawThroughByteRow(*list, output);
        if (list->Last() <= kWordListLastMax) return DrawThroughWordList(*list, output);
        if (list->RunBound() <= kRunningReach) return DrawThroughRunningWords(*list, output);
        return DrawThroughWordRow(*list, output);
    }
    return ConvertRunListScalar(runList, elementCount, firstIndex, output, outputCapacity);
}

}  // namespace
}  // namespace avx512

TAV_TIER_ENTRY(avx512) size_t ConvertRunListAvx512(const void* runList, size_t elementCount, size_t firstIndex,
                                                   uint8_t* output, size_t outputCapacity) {
    using namespace avx512;
    const size_t count = SoundList::TransitionsBefore(elementCount, firstIndex);
    if (count > kMostForFew) return DrawMany(runList, elementCount, firstIndex, output, outputCapacity);
    if (count > kMostForSparse) return DrawSeveral(runList, elementCount, firstIndex, output, outputCapacity);
    // Natively a blank line, a page's commonest, takes the gate's check of
    // one on a path of its own, which saves no register: a fifth off its
    // time, for one more test on the lines of 2 to 4. In 32 bits the entry
    // realigns the stack for every line whatever the path, and the test
    // cost more than it saved.
    if (sizeof(void*) == 8 && count == 1) {
        if (const auto list = SoundList::Check<1>(runList, elementCount, firstIndex, outputCapacity)) {
            return DrawBlank(*list, output);
        }
        return ConvertRunListScalar(runList, elementCount, firstIndex, output, outputCapacity);
    }
    if (const auto list = SoundList::Check<kMostForSparse>(runList, elementCount, firstIndex, outputCapacity)) {
        if (list->Count() == 1) return DrawBlank(*list, output);
        if (list->Count() < 4) return DrawFew<2>(*list, output);
        return DrawFew<4>(*list, output);
    }
    return ConvertRunListScalar(runList, elementCount, firstIndex, output, outputCapacity);
}

#endif  // TAV_HAVE_VECTOR_TIERS
