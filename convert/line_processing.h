// Line processing: the filter's work on image data. MSG_BEGIN allocates the
// line buffer for the width it is given, every completed line is converted
// into it and sent downstream in pieces of at most OUTPUT_CHUNK_MAX bytes,
// and MSG_END releases what the image held.
//
// The record lives in storage the host lays out: at any byte offset and
// holding anything before the first MSG_BEGIN. It is only ever copied in and
// out with memcpy, never referenced in place, and what it claims to hold is
// believed only when its hold mark says so (see HoldMark).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/assembly.h"
#include "host/tav_host.h"

// The filter's per-instance record, as it lies in the host's storage.
struct LineState {
    int32_t width;         // pixels, as given at MSG_BEGIN
    int32_t bytesPerLine;  // (width + 7) / 8
    uint8_t* lineBuffer;   // bytesPerLine + 4 bytes from AllocBuffer; null while none is held
    RunAssembly assembly;
    uint32_t holdMark;     // HoldMark of this record while it holds buffers; 0 otherwise
};

// The storage the filter asks the host for: 48 bytes on the toolkit's own
// platform, the record's real size where wider references do not fit.
inline constexpr uint32_t INSTANCE_SIZE = sizeof(LineState) <= 48 ? 48 : sizeof(LineState);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(LineState) == 48, "the record must fill exactly the storage the host provides");
#endif

// The record's bytes into an aligned copy, and back.
inline LineState LoadRecord(const std::byte* storage) {
    LineState record;
    std::memcpy(&record, storage, sizeof record);
    return record;
}

inline void StoreRecord(std::byte* storage, const LineState& record) {
    std::memcpy(storage, &record, sizeof record);
}

// HoldMark before its change of byte fills: one multiplication by an odd
// number, which is one-to-one, of the address and the pointers.
inline constexpr Word kHoldMarkMix = sizeof(Word) == 8 ? Word(0x9E3779B97F4A7C15u) : Word(0x9E3779B1u);

inline uint32_t RawHoldMark(const std::byte* storage, const uint8_t* lineBuffer, const uint8_t* start0,
                            const uint8_t* start1) {
    constexpr int kBits = 8 * sizeof(Word);
    auto rotated = [](const uint8_t* pointer, int by) {
        Word word = reinterpret_cast<Word>(pointer);
        return word << by | word >> (kBits - by);
    };
    Word h = (reinterpret_cast<Word>(storage) ^ reinterpret_cast<Word>(lineBuffer) ^ rotated(start0, kBits / 4) ^
              rotated(start1, kBits / 2)) * kHoldMarkMix;
    return static_cast<uint32_t>(h >> (kBits - 32));
}

// Whether the four bytes of a value are the same: then, and only then, it
// is itself turned by a byte.
inline bool IsByteFill(uint32_t value) { return std::rotl(value, 8) == value; }

// The mark a record at `storage` carries while it holds these buffers. The
// storage may hold anything before the first MSG_BEGIN: zeros, a debug
// heap's fill, another record's bytes, noise. So the record's claims are
// tied to its own address: a check value over the address and every held
// pointer, made at MSG_BEGIN and on growth, cleared when the buffers go.
// - No byte fill (zeros, 0xCD, 0xFF, ...) is ever a mark: a mark whose four
//   bytes come out equal is changed.
// - The bytes of a record copied elsewhere, live or finished, carry the mark
//   of their old address. On 32 bits the mark is a one-to-one function of
//   the address for given pointers (but for the 256 marks that the change
//   above moves), so it does not fit the new one; on 64 bits it keeps the
//   high half of the product, which fits with a chance of 2^-32.
// - Random bytes fit with a chance of 2^-32, further cut by the checks in
//   HoldsBuffers.
// What no mark can tell: a record's own bytes put back at its own address
// after they were released (a host must not restore a stale record).
inline uint32_t HoldMark(const std::byte* storage, const uint8_t* lineBuffer, const uint8_t* start0,
                         const uint8_t* start1) {
    uint32_t mark = RawHoldMark(storage, lineBuffer, start0, start1);
    return IsByteFill(mark) ? mark ^ 0x100u : mark;
}

// Whether `holdMark` is the HoldMark whose raw mark is `raw`, with the
// change of a byte fill off the common path: a mark equal to its raw mark
// fits unless that is a fill.
inline bool MarkFits(uint32_t holdMark, uint32_t raw) {
    if (holdMark == raw) return !IsByteFill(raw);
    return IsByteFill(raw) && holdMark == (raw ^ 0x100u);
}

inline uint32_t HoldMarkOf(const std::byte* storage, const LineState& record) {
    return HoldMark(storage, record.lineBuffer, record.assembly.buffers[0].start,
                    record.assembly.buffers[1].start);
}

// Single fields of the record in place, for the paths that need few.
template <class T>
inline T LoadField(const std::byte* storage, size_t offset) {
    T value;
    std::memcpy(&value, storage + offset, sizeof value);
    return value;
}

template <class T>
inline void StoreField(std::byte* storage, size_t offset, const T& value) {
    std::memcpy(storage + offset, &value, sizeof value);
}

inline constexpr size_t kAssemblyAt = offsetof(LineState, assembly);

inline constexpr size_t RunBufferAt(int32_t index) {
    return kAssemblyAt + offsetof(RunAssembly, buffers) + size_t(index) * sizeof(RunBuffer);
}

inline constexpr size_t kActiveIndexAt = kAssemblyAt + offsetof(RunAssembly, activeIndex);
inline constexpr size_t kPendingAt = kAssemblyAt + offsetof(RunAssembly, pending);

// Whether the record at `storage` holds buffers of this module: a line
// buffer, the right mark, and the flags the module writes as 0 or 1.
inline bool HoldsBuffers(const std::byte* storage, const uint8_t* lineBuffer, const uint8_t* start0,
                         const uint8_t* start1, int32_t activeIndex, int32_t pending, uint32_t holdMark) {
    uint32_t flags = static_cast<uint32_t>(activeIndex) | static_cast<uint32_t>(pending);
    return lineBuffer != nullptr && (flags & ~1u) == 0 &&
           MarkFits(holdMark, RawHoldMark(storage, lineBuffer, start0, start1));
}

inline bool HoldsBuffers(const std::byte* storage, const LineState& record) {
    const RunAssembly& assembly = record.assembly;
    return HoldsBuffers(storage, record.lineBuffer, assembly.buffers[0].start, assembly.buffers[1].start,
                        assembly.activeIndex, assembly.pending, record.holdMark);
}

// The same, reading only the fields it needs.
inline bool HoldsBuffersAt(const std::byte* storage) {
    return HoldsBuffers(storage, LoadField<uint8_t*>(storage, offsetof(LineState, lineBuffer)),
                        LoadField<uint8_t*>(storage, RunBufferAt(0) + offsetof(RunBuffer, start)),
                        LoadField<uint8_t*>(storage, RunBufferAt(1) + offsetof(RunBuffer, start)),
                        LoadField<int32_t>(storage, kActiveIndexAt), LoadField<int32_t>(storage, kPendingAt),
                        LoadField<uint32_t>(storage, offsetof(LineState, holdMark)));
}

// The outcome of a MSG_DATA: it goes on to DefaultProc unless the filter
// failed (an error number of its own), the output link failed, or a link
// released, replaced or redrew the line buffer while a piece of the line was
// out; the last two end the message with the result of that link call.
struct DataOutcome {
    int32_t errorNumber;  // 0 or ERR_OUT_OF_MEMORY
    bool linkEnded;       // the message ends with linkResult
    int32_t linkResult;
};

// The buffer collecting a line in pieces, its fields read in place: the
// record is reached at any offset, and a chunk that fits changes only its
// end and the pending flag.
struct CollectingBuffer {
    size_t at;  // the buffer's offset in the record
    uint8_t* start;
    uint8_t* end;
    uint32_t capacity;

    uint32_t InUse() const { return static_cast<uint32_t>(end - start); }
    bool Takes(uint32_t length) const { return capacity - InUse() >= length; }
    // After a chunk that does not end its line was copied to `end`.
    void KeepPiece(std::byte* storage, uint32_t length) const {
        StoreField(storage, at + offsetof(RunBuffer, end), end + length);
        StoreField(storage, kPendingAt, int32_t{1});
    }
};

inline CollectingBuffer LoadCollectingBuffer(const std::byte* storage, int32_t activeIndex) {
    size_t at = RunBufferAt(activeIndex);
    return {at, LoadField<uint8_t*>(storage, at + offsetof(RunBuffer, start)),
            LoadField<uint8_t*>(storage, at + offsetof(RunBuffer, end)),
            LoadField<uint32_t>(storage, at + offsetof(RunBuffer, capacity))};
}

// MSG_BEGIN for a width: releases what the record holds, then allocates the
// line buffer. 0, or ERR_OUT_OF_MEMORY with nothing held.
int32_t HandleBegin(std::byte* storage, int32_t width);

// MSG_DATA. The caller checks that the record holds buffers
// (HoldsBuffersAt; a MSG_DATA fails with ERR_OUT_OF_MEMORY and changes
// nothing otherwise), gives the chunk to TakeChunk, and then a line it
// hands back to SendConvertedLine. `photometric` is the photometric
// interpretation in force: 1 draws the line in the opposite polarity.

// The chunk of a MSG_DATA: `length` bytes from `chunk`.
inline uint32_t ChunkLength(Word argument) { return static_cast<uint32_t>(argument & 0xFFFFu); }
inline const uint8_t* ChunkBytes(Word data) { return reinterpret_cast<const uint8_t*>(data); }

// What a chunk did to the assembly.
enum class Taken {
    kPieceKept,      // an earlier part of a line, kept in the collecting buffer
    kWholeLine,      // a line in one chunk: the chunk itself is its run list
    kCollectedLine,  // the last part of a line: `chunk` and `length` now give the whole list
    kOutOfMemory,    // the buffer could not grow: the chunk is dropped, the record as it was
    kElsewhere,      // (kWithoutCalls only) nothing done: the chunk needs a call
};

// Grows the collecting buffer to hold `length` bytes more (GrownCapacity),
// keeping what it holds; stores the new block in the record. False, with
// nothing changed, when the size does not fit in 32 bits or AllocBlock
// fails. Out of line and cold, so that no caller pays for its registers.
[[gnu::cold]] [[gnu::noinline]] bool GrowCollectingBuffer(std::byte* storage, CollectingBuffer& buffer,
                                                         uint32_t length);

// Run-list assembly: the one state machine every chunk goes through, on the
// record in place. Its first branch is the commonest chunk, a whole line,
// which changes nothing; the next, a piece that fits, changes only the
// buffer's end and the pending flag.
//
// kWithoutCalls is the part that makes no call, for TavMain's own path:
// the whole line, and a piece of 4 to kInlinePieceBytes bytes that fits and
// does not end its line, the chunks of nearly every message. Any other
// chunk comes back kElsewhere, untouched, for the whole machine to take.
template <bool kWithoutCalls = false>
[[gnu::always_inline]] inline Taken TakeChunk(std::byte* storage, const uint8_t*& chunk, uint32_t& length) {
    const bool final = IsFinalChunk(chunk, length);
    if (final && LoadField<int32_t>(storage, kPendingAt) == 0) return Taken::kWholeLine;
    if constexpr (kWithoutCalls) {
        if (final || length - 4 > kInlinePieceBytes - 4) return Taken::kElsewhere;
    }
    const int32_t activeIndex = LoadField<int32_t>(storage, kActiveIndexAt);
    CollectingBuffer buffer = LoadCollectingBuffer(storage, activeIndex);
    if (!buffer.Takes(length)) [[unlikely]] {
        if constexpr (kWithoutCalls) return Taken::kElsewhere;
        if (!GrowCollectingBuffer(storage, buffer, length)) return Taken::kOutOfMemory;
    }
    if constexpr (kWithoutCalls) {
        CopyPiece(buffer.end, chunk, length);
    } else {
        CopyChunk(buffer.end, chunk, length);
    }
    if (!final) {
        buffer.KeepPiece(storage, length);
        return Taken::kPieceKept;
    }
    // The line is whole: handed back from the buffer's start, which stays
    // put while the next line collects in the other buffer.
    chunk = buffer.start;
    length = buffer.InUse() + length;
    StoreField(storage, buffer.at + offsetof(RunBuffer, end), buffer.start);
    StoreField(storage, kActiveIndexAt, int32_t{activeIndex == 0 ? 1 : 0});
    StoreField(storage, kPendingAt, int32_t{0});
    return Taken::kCollectedLine;
}

// A complete run list of `length` bytes, converted into the line buffer
// and sent. The record stays as it was.
DataOutcome SendConvertedLine(std::byte* storage, const FilterContext& context, const uint8_t* list,
                              uint32_t length, int32_t photometric);

// MSG_END: releases what the record holds, whatever its bytes claim
// otherwise. Always 0.
int32_t HandleEnd(std::byte* storage);
