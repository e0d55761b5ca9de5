// The stand-in default library: the toolkit's two allocation families over
// the C heap, kept apart and checked, and a DefaultProc that a host directs.
// Every live allocation is tracked by address, so a wrong release is found
// without reading memory the caller may not own.
#define TAVDFLTN_BUILDING
#include "dfltn/tavdfltn_controls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

constexpr int kFreshByte = 0xCD;

struct Allocation {
    TavFamily family;
    uint32_t size;
};

struct FailurePlan {
    uint64_t countdown = 0;  // 0: none planned
};

struct LibraryState {
    std::mutex mutex;
    std::unordered_map<void*, Allocation> live;
    TavFamilyCounts counts[2]{};
    FailurePlan plans[2];
    uint64_t allocationLimit = 0;
    uint64_t misuses = 0;
    bool abortOnMisuse = true;
    TavServiceObserver observer = nullptr;
    void* observerUser = nullptr;
};

// How DefaultProc answers. Apart from LibraryState and initialized as the
// library loads, so that DefaultProc, which every message a filter passes
// on reaches, reads it without a first-use test.
struct DefaultDirection {
    TavDefaultHandler handler = nullptr;
    void* handlerUser = nullptr;
    int32_t result = 0;
    uint64_t calls = 0;
};

constinit DefaultDirection defaultDirection;

LibraryState& State() {
    static LibraryState* state = new LibraryState;  // outlives every static destructor
    return *state;
}

const char* FamilyName(TavFamily family) { return family == TAV_FAMILY_BLOCK ? "block" : "buffer"; }

void Observe(LibraryState& state, TavService service, uint32_t size, void* pointer) {
    if (state.observer != nullptr) state.observer(state.observerUser, service, size, pointer);
}

void* Allocate(TavFamily family, TavService service, uint32_t size) {
    LibraryState& state = State();
    void* pointer = nullptr;
    {
        std::lock_guard lock(state.mutex);
        TavFamilyCounts& counts = state.counts[family];
        FailurePlan& plan = state.plans[family];
        bool planned = plan.countdown != 0 && --plan.countdown == 0;
        bool tooLarge = state.allocationLimit != 0 && size > state.allocationLimit;
        if (!planned && !tooLarge) pointer = std::malloc(size == 0 ? 1 : size);
        // Fresh memory is never zero here, so a caller that relies on its
        // contents shows it.
        if (pointer != nullptr) std::memset(pointer, kFreshByte, size);
        if (pointer == nullptr) {
            ++counts.failures;
        } else {
            state.live.emplace(pointer, Allocation{family, size});
            ++counts.allocations;
            ++counts.held;
            counts.heldBytes += size;
        }
    }
    Observe(state, service, size, pointer);
    return pointer;
}

void Misuse(LibraryState& state, const char* what, TavFamily family, void* pointer) {
    ++state.misuses;
    if (state.abortOnMisuse) {
        std::fprintf(stderr, "tavdfltn: %s %p released as a %s\n", what, pointer, FamilyName(family));
        std::abort();
    }
}

int32_t Release(TavFamily family, TavService service, void* pointer) {
    LibraryState& state = State();
    Observe(state, service, 0, pointer);
    std::lock_guard lock(state.mutex);
    if (pointer == nullptr) {
        if (family == TAV_FAMILY_BUFFER) Misuse(state, "null", family, pointer);
        return 0;
    }
    auto found = state.live.find(pointer);
    if (found == state.live.end()) {
        Misuse(state, "unknown or released pointer", family, pointer);
        return -1;
    }
    if (found->second.family != family) {
        Misuse(state, found->second.family == TAV_FAMILY_BLOCK ? "block" : "buffer", family,
               pointer);
        return -1;
    }
    TavFamilyCounts& counts = state.counts[family];
    --counts.held;
    counts.heldBytes -= found->second.size;
    state.live.erase(found);
    std::free(pointer);
    return 0;
}

}  // namespace

extern "C" {

TAV_EXPORT void* TAV_API AllocBlock(uint32_t size, uint32_t) {
    return Allocate(TAV_FAMILY_BLOCK, TAV_SERVICE_ALLOC_BLOCK, size);
}

TAV_EXPORT void* TAV_API AllocBuffer(uint32_t size, uint32_t) {
    return Allocate(TAV_FAMILY_BUFFER, TAV_SERVICE_ALLOC_BUFFER, size);
}

TAV_EXPORT int32_t TAV_API FreeBlock(void* block) {
    return Release(TAV_FAMILY_BLOCK, TAV_SERVICE_FREE_BLOCK, block);
}

TAV_EXPORT int32_t TAV_API FreeBuffer(void* buffer) {
    return Release(TAV_FAMILY_BUFFER, TAV_SERVICE_FREE_BUFFER, buffer);
}

TAV_EXPORT int32_t TAV_API DefaultProc(FilterContext* context, uint32_t message, Word arg, Word data) {
    // Every message a filter passes on comes here, so this takes no lock:
    // calls into a filter never overlap, and hosts direct DefaultProc only
    // between them.
    DefaultDirection& direction = defaultDirection;
    ++direction.calls;
    if (direction.handler != nullptr) [[unlikely]] {
        return direction.handler(direction.handlerUser, context, message, arg, data);
    }
    return direction.result;
}

}  // extern "C"

TAVDFLTN_CONTROL void TavDfltnSetDefaultHandler(TavDefaultHandler handler, void* user) {
    std::lock_guard lock(State().mutex);
    defaultDirection.handler = handler;
    defaultDirection.handlerUser = user;
}

TAVDFLTN_CONTROL void TavDfltnSetDefaultResult(int32_t result) {
    std::lock_guard lock(State().mutex);
    defaultDirection.result = result;
}

TAVDFLTN_CONTROL uint64_t TavDfltnDefaultCalls() {
    std::lock_guard lock(State().mutex);
    return defaultDirection.calls;
}

TAVDFLTN_CONTROL void TavDfltnSetServiceObserver(TavServiceObserver observer, void* user) {
    std::lock_guard lock(State().mutex);
    State().observer = observer;
    State().observerUser = user;
}

TAVDFLTN_CONTROL void TavDfltnFailAllocation(TavFamily family, uint64_t nth) {
    std::lock_guard lock(State().mutex);
    State().plans[family == TAV_FAMILY_BUFFER ? 1 : 0].countdown = nth;
}

TAVDFLTN_CONTROL void TavDfltnSetAllocationLimit(uint64_t bytes) {
    std::lock_guard lock(State().mutex);
    State().allocationLimit = bytes;
}

TAVDFLTN_CONTROL TavFamilyCounts TavDfltnCounts(TavFamily family) {
    std::lock_guard lock(State().mutex);
    return State().counts[family == TAV_FAMILY_BUFFER ? 1 : 0];
}

TAVDFLTN_CONTROL uint64_t TavDfltnMisuses() {
    std::lock_guard lock(State().mutex);
    return State().misuses;
}

TAVDFLTN_CONTROL void TavDfltnSetAbortOnMisuse(int32_t abortOnMisuse) {
    std::lock_guard lock(State().mutex);
    State().abortOnMisuse = abortOnMisuse != 0;
}

TAVDFLTN_CONTROL void TavDfltnReset() {
    LibraryState& state = State();
    std::lock_guard lock(state.mutex);
    for (int family = 0; family < 2; ++family) {
        state.counts[family].allocations = 0;
        state.counts[family].failures = 0;
        state.plans[family] = FailurePlan{};
    }
    state.allocationLimit = 0;
    state.misuses = 0;
    state.abortOnMisuse = true;
    defaultDirection = DefaultDirection{};
    state.observer = nullptr;
    state.observerUser = nullptr;
}
