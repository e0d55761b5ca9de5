#include "filter/attributes.h"

#include "host/tav_messages.h"

namespace {

AttributeTable attributeTable;  // zero-filled at load

constexpr AttributeEntry kDeclaredAttributes[] = {
    {TAG_IMAGE_WIDTH, 2560, 0, 0},
    {TAG_PHOTOMETRIC, 0, 1, 0},  // 0 is white: the filter's lines say so
    {TAG_COMPRESSION, 1, 1, 0},  // and they are not compressed
};
constexpr uint16_t kDeclaredCount = sizeof kDeclaredAttributes / sizeof kDeclaredAttributes[0];
static_assert(kDeclaredCount <= MAX_ATTRIBUTES);

// The table holds no entries or the declared ones in their order, and a
// value is only written to an entry the table holds: this entry is the
// photometric one whenever it is in use, and 0 before.
constexpr uint16_t kPhotometricEntry = 1;
static_assert(kDeclaredAttributes[kPhotometricEntry].tag == TAG_PHOTOMETRIC);

AttributeEntry* FindAttribute(uint16_t tag) {
    for (uint16_t i = 0; i < attributeTable.entryCount; ++i) {
        if (attributeTable.entries[i].tag == tag) return &attributeTable.entries[i];
    }
    return nullptr;
}

Word AsWord(int32_t value) { return static_cast<Word>(static_cast<uint32_t>(value)); }

}  // namespace

void HandleInitAttributes(const FilterContext* context) {
    for (uint16_t i = 0; i < kDeclaredCount; ++i) {
        AttributeEntry& entry = attributeTable.entries[i];
        entry.tag = kDeclaredAttributes[i].tag;
        entry.defaultValue = kDeclaredAttributes[i].defaultValue;
        entry.substitute = kDeclaredAttributes[i].substitute;
    }
    attributeTable.entryCount = kDeclaredCount;
    if (context == nullptr) return;

    for (uint16_t i = 0; i < attributeTable.entryCount; ++i) {
        const AttributeEntry& entry = attributeTable.entries[i];
        Word declaration = (Word{TIFF_TYPE_LONG} << 16) | entry.tag;
        context->controlProc(context->controlHandle, MSG_DECLARE_ATTRIBUTE, 1, declaration);
        context->controlProc(context->controlHandle, MSG_ATTRIBUTE_VALUE, entry.tag,
                             AsWord(entry.defaultValue));
    }
}

void HandleAttributeValue(const FilterContext* context, uint32_t& message, Word arg, Word& data) {
    AttributeEntry* entry = FindAttribute(static_cast<uint16_t>(arg & 0xFFFFu));
    if (entry == nullptr) return;
    int32_t announced = static_cast<int32_t>(static_cast<uint32_t>(data));
    entry->value = announced;
    if (entry->substitute == 0) return;
    if (context != nullptr && context->reportHandle != 0) {
        context->reportProc(context->reportHandle, message, arg, data);
    }
    // The report link may have sent a value of its own meanwhile; the outer
    // message's value is the one that stands.
    entry->value = announced;
    message |= MSG_FLAG_SUBSTITUTED;
    data = AsWord(entry->defaultValue);
}

int32_t CurrentAttributeValue(uint16_t tag) {
    const AttributeEntry* entry = FindAttribute(tag);
    return entry == nullptr ? 0 : entry->value;
}

int32_t CurrentPhotometric() { return attributeTable.entries[kPhotometricEntry].value; }
