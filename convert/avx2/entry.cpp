// The avx2 tier: AVX2, PCLMULQDQ, BMI2 and MOVBE. Its entry passes every
// list through the gate (convert/sound_list.h) and gives the sound ones to
// the form their transitions call for; every other list, and the lines no
// form here is faster for, take the scalar walk, whose bytes every form
// writes too.
//
//   transitions   mean run (Last / Count)   longest run but the last   form
//   1             -                          -                          zeros (few.h)
//   2 or 3        -                          -                          DrawLineOfAtMost<3> (few.h)
//   4             -                          -                          DrawLineOfAtMost<4> (few.h)
//   5 to 8        -                          -                          scalar walk
//   9 or more     up to kDenseRun            -                          byte a pixel (marked_rows.h)
//   9 or more     up to kLongestMeanRun      up to a word (64 pixels)   running fills, word stores (running_fills.h)
//   9 or more     up to kLongestMeanRun      up to a block (256)        running fills, block stores (running_fills.h)
//   9 or more     up to kLongestMeanRun      longer                     word masks (marked_rows.h)
//   9 or more     longer                     -                          scalar walk
//
// A row's cost grows with the width, the scalar walk's with the
// transitions: so lines of long mean runs take the walk, and so do those of
// 5 to 8 transitions, too many for the forms of few and too few for a row
// to pay. The entry realigns the stack, since a 32-bit Windows caller
// guarantees 4 bytes only.
#include "convert/run_list_tiers.h"

#ifdef TAV_HAVE_VECTOR_TIERS

#include "convert/avx2/few.h"
#include "convert/avx2/marked_rows.h"
#include "convert/avx2/running_fills.h"

namespace avx2 {
namespace {

// The most transitions the forms of few draw, and the fewest a row takes.
constexpr size_t kMostForFew = 4;
constexpr size_t kFewestForRows = 9;
// The longest mean runs, in pixels, of the byte row and of any row.
constexpr int64_t kDenseRun = 4;
constexpr int64_t kLongestMeanRun = 1024;

using WordStores = RunningFills<sizeof(uintptr_t)>;
using BlockStores = RunningFills<kBlockBytes>;

// Lines of kFewestForRows transitions or more. Apart from the entry, and
// with its arguments, so that the entry reaches it by a jump and the lines
// of few transitions (most of a page's) save none of the registers that
// the rows and the gate's loop need.
[[gnu::noinline]] TAV_AVX2 size_t DrawMany(const void* runList, size_t elementCount, size_t firstIndex,
                                           uint8_t* output, size_t outputCapacity) {
    if (const std::optional<SoundList> list = SoundList::Check(runList, elementCount, firstIndex, outputCapacity)) {
        if (int64_t(list->Count()) * kLongestMeanRun >= list->Last()) {
            if (int64_t(list->Count()) * kDenseRun >= list->Last()) return DrawMarked<BytePerPixel>(*list, output);
            if (list->RunBound() <= WordStores::kReach) return WordStores::Draw(*list, output);
            if (list->RunBound() <= BlockStores::kReach) return BlockStores::Draw(*list, output);
            return DrawMarked<WordMasks>(*list, output);
        }
    }
    return ConvertRunListScalar(runList, elementCount, firstIndex, output, outputCapacity);
}

}  // namespace
}  // namespace avx2

TAV_TIER_ENTRY(avx2) size_t ConvertRunListAvx2(const void* runList, size_t elementCount, size_t firstIndex,
                                               uint8_t* output, size_t outputCapacity) {
    using namespace avx2;
    const size_t count = SoundList::TransitionsBefore(elementCount, firstIndex);
    if (count >= kFewestForRows) {
        return DrawMany(runList, elementCount, firstIndex, output, outputCapacity);
    }
    // Natively a blank line, a page's commonest, takes the gate's check of
    // one on a path of its own, which saves no register. In 32 bits the
    // entry realigns the stack for every line whatever the path.
    if (sizeof(void*) == 8 && count == 1) {
        if (const auto list = SoundList::Check<1>(runList, elementCount, firstIndex, outputCapacity)) {
            return DrawLineOfAtMost<1>(*list, output);
        }
        return ConvertRunListScalar(runList, elementCount, firstIndex, output, outputCapacity);
    }
    if (const auto list = SoundList::Check<kMostForFew>(runList, elementCount, firstIndex, outputCapacity)) {
        if (list->Count() == 1) return DrawLineOfAtMost<1>(*list, output);
        if (list->Count() < kMostForFew) return DrawLineOfAtMost<3>(*list, output);
        return DrawLineOfAtMost<4>(*list, output);
    }
    return ConvertRunListScalar(runList, elementCount, firstIndex, output, outputCapacity);
}

#endif  // TAV_HAVE_VECTOR_TIERS
