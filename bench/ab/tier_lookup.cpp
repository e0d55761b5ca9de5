// The one symbol a library of the A/B comparison exports: a tier of its own
// build of the conversion, by name, where the CPU runs it.
#include <cstring>

#include "convert/run_list_tiers.h"

extern "C" __attribute__((visibility("default"))) ConvertRunListProc TavAbTier(const char* name) {
    for (const ConversionTier& tier : ConversionTiers()) {
        if (std::strcmp(tier.name, name) == 0 && TierRuns(tier)) return tier.convert;
    }
    return nullptr;
}
