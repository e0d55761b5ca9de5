// The stand-in default library's own controls, for hosts and tests: direct
// DefaultProc, fail chosen allocations, watch every service call and count
// what each allocation family holds. The module never calls these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/tav_host.h"

#if defined(_WIN32)
#ifdef TAVDFLTN_BUILDING
#define TAVDFLTN_CONTROL extern "C" __declspec(dllexport)
#else
#define TAVDFLTN_CONTROL extern "C" __declspec(dllimport)
#endif
#else
#define TAVDFLTN_CONTROL extern "C" __attribute__((visibility("default")))
#endif

enum TavFamily : int32_t { TAV_FAMILY_BLOCK = 0, TAV_FAMILY_BUFFER = 1 };

enum TavService : int32_t {
    TAV_SERVICE_ALLOC_BLOCK = 1,
    TAV_SERVICE_ALLOC_BUFFER = 2,
    TAV_SERVICE_FREE_BLOCK = 3,
    TAV_SERVICE_FREE_BUFFER = 4,
};

// What DefaultProc does with a message; `user` is what the host registered.
using TavDefaultHandler = int32_t (*)(void* user, FilterContext* context, uint32_t message,
                                      Word arg, Word data);

// Told of every allocation service call: the service, the size asked for
// (0 for releases), the pointer passed or returned.
using TavServiceObserver = void (*)(void* user, TavService service, uint32_t size, void* pointer);

struct TavFamilyCounts {
    uint64_t allocations;  // successful allocations since the last reset
    uint64_t failures;     // allocations refused
    uint64_t held;         // blocks or buffers held now
    uint64_t heldBytes;
};

// With no handler, DefaultProc returns the chosen result (0 at load).
// DefaultProc takes no lock: direct it only while no message is in flight.
TAVDFLTN_CONTROL void TavDfltnSetDefaultHandler(TavDefaultHandler handler, void* user);
TAVDFLTN_CONTROL void TavDfltnSetDefaultResult(int32_t result);
TAVDFLTN_CONTROL uint64_t TavDfltnDefaultCalls();

TAVDFLTN_CONTROL void TavDfltnSetServiceObserver(TavServiceObserver observer, void* user);

// The nth allocation of the family from now on fails (1 is the next one);
// 0 turns it off. A failure is a null result, as when memory runs out.
TAVDFLTN_CONTROL void TavDfltnFailAllocation(TavFamily family, uint64_t nth);

// Requests above this many bytes fail, in either family; 0: no limit.
TAVDFLTN_CONTROL void TavDfltnSetAllocationLimit(uint64_t bytes);

TAVDFLTN_CONTROL TavFamilyCounts TavDfltnCounts(TavFamily family);

// Releases that were wrong: a block released as a buffer or the reverse, a
// pointer that was never allocated or already released, FreeBuffer(null).
// In a checked build (the default) each one also ends the process at once,
// with a message, unless TavDfltnSetAbortOnMisuse(0) was called.
TAVDFLTN_CONTROL uint64_t TavDfltnMisuses();
TAVDFLTN_CONTROL void TavDfltnSetAbortOnMisuse(int32_t abortOnMisuse);

// Forgets counters, failure plans, handler and observer; held memory stays held.
TAVDFLTN_CONTROL void TavDfltnReset();
