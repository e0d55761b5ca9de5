// The module driven as a host drives it, and its output checked, for the
// path benchmarks.
#include "bench/path_driver.h"

#include <cstring>

#include "dfltn/tavdfltn_controls.h"
#include "host/tav_messages.h"

// Line n's chunks start at index n * chunks of the result, which is how the callers find them. The
// chunks point into the lists of `w` and own nothing, so `w` has to outlive them and must not gain
// lines meanwhile.
std::vector<Chunk> CutLines(const Workload& w, int chunks) {
    std::vector<Chunk> cut;
    for (size_t line = 0; line < w.LineCount(); ++line) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(w.List(line));
        uint32_t length = static_cast<uint32_t>(4 * w.ListElements(line));
        uint32_t sent = 0;
        for (int k = 1; k <= chunks; ++k) {
            // Working from the running end spreads the rounding: 40 bytes in 3 chunks end at 13,
            // 26 and 40, so the lengths are 13, 13 and 14. A cut may therefore fall inside a
            // four-byte element.
            uint32_t end = k == chunks ? length : length * uint32_t(k) / uint32_t(chunks);
            cut.push_back(Chunk{bytes + sent, end - sent});
            sent = end;
        }
    }
    return cut;
}

int32_t SendLine(FilterInstance& instance, const Chunk* next, int chunks) {
    int32_t result = 0;
    for (int k = 0; k < chunks; ++k) result = instance.SendChunk(next[k].bytes, next[k].length);
    return result;
}

extern "C" int32_t TAV_API DiscardingLink(Word, uint32_t, Word, Word) { return 0; }

void BeginImage(FilterInstance& instance, const Workload& w) {
    instance.Send(MSG_INIT_ATTRIBUTES);
    instance.Send(MSG_ATTRIBUTE_VALUE, TAG_IMAGE_WIDTH, static_cast<Word>(uint32_t(w.width)));
    instance.Send(MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 0);
    instance.Send(MSG_ATTRIBUTE_VALUE, TAG_COMPRESSION, 1);
    instance.Send(MSG_BEGIN);
}

bool CheckPath(TavMainProc tavMain, const Workload& w, int chunks, std::string& error) {
    TavDfltnReset();
    FilterInstance instance(tavMain);
    instance.output.copyPieces = true;
    BeginImage(instance, w);
    const std::vector<Chunk> cut = CutLines(w, chunks);
    // `error` must be empty on entry: text left in it would skip every line and return false.
    for (size_t line = 0; line < w.LineCount() && error.empty(); ++line) {
        instance.output.Clear();
        int32_t result = SendLine(instance, cut.data() + line * size_t(chunks), chunks);
        std::vector<uint8_t> received;
        for (const LinkCall& call : instance.output.calls) {
            received.insert(received.end(), call.bytes.begin(), call.bytes.end());
        }
        // The size is compared first, so memcmp reads no further than the bytes received.
        if (result != 0 || received.size() != w.BytesPerLine() ||
            std::memcmp(received.data(), w.Expected(line), w.BytesPerLine()) != 0) {
            error = "line " + std::to_string(line) + " comes out of the module unlike the model";
        }
    }
    // The image is ended after a mismatch too, since the loop stops without returning.
    instance.Send(MSG_END);
    return error.empty();
}

