// The module-wide attribute table: the three attributes the filter declares,
// records as their values pass through, and, for photometric interpretation
// and compression, reports and replaces by its own values. Shared by every
// context the module serves; nothing resets a recorded value.
#pragma once

#include <cstdint>

#include "host/tav_host.h"

inline constexpr int MAX_ATTRIBUTES = 10;

struct AttributeEntry {
    uint16_t tag;          // TIFF tag number
    int32_t defaultValue;  // the filter's own value
    uint32_t substitute;   // nonzero: announced values are reported and replaced
    int32_t value;         // the value last announced; 0 until one is
};

struct AttributeTable {
    uint16_t entryCount;  // 0 until the first MSG_INIT_ATTRIBUTES, then 3
    AttributeEntry entries[MAX_ATTRIBUTES];
};

// Declares the attributes to the control link, six calls in all. A null
// context fills the table and declares nothing.
void HandleInitAttributes(const FilterContext* context);

// Records a value message's value and, for a substituted attribute, tells the
// report link and rewrites `message` and `data` for DefaultProc.
void HandleAttributeValue(const FilterContext* context, uint32_t& message, Word arg, Word& data);

// The recorded value of an attribute in use, or 0.
int32_t CurrentAttributeValue(uint16_t tag);

// CurrentAttributeValue(TAG_PHOTOMETRIC) without the search: every line
// reads it.
int32_t CurrentPhotometric();
