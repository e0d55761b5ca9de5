// Names from the message table and the TIFF tags the filter deals in.
#include "tools/tavrun/protocol_names.h"

#include <cstdio>

#include "host/tav_messages.h"
#include "tools/tavrun/tiff_support.h"

namespace {

// Turns message numbers, attribute tags and results into text, keeping the raw number wherever no
// name is known. MessageName looks a code up in CodeName, whose null return means unknown;
// AttributeText builds on TagName; ResultText splits a failure into an error number and a filter
// number. Nothing is kept between calls.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

const char* CodeName(uint32_t code) {
    switch (code) {
    case MSG_DECLARE_ATTRIBUTE: return "MSG_DECLARE_ATTRIBUTE";
    case MSG_ATTRIBUTE_VALUE: return "MSG_ATTRIBUTE_VALUE";
    case MSG_GET_MODULE_HANDLE: return "MSG_GET_MODULE_HANDLE";
    case MSG_GET_INSTANCE_SIZE: return "MSG_GET_INSTANCE_SIZE";
    case MSG_INIT_ATTRIBUTES: return "MSG_INIT_ATTRIBUTES";
    case MSG_END: return "MSG_END";
    case MSG_BEGIN: return "MSG_BEGIN";
    case MSG_DATA: return "MSG_DATA";
    default: return nullptr;
    }
}

}  // namespace

std::string MessageName(uint32_t message) {
    uint32_t code = message & 0xFFFFu;
    std::string flags;
    // The flag comes off only when the code is unknown with it and known without it, so a message
    // whose own number contains that bit keeps its name.
    if (CodeName(code) == nullptr && (code & MSG_FLAG_SUBSTITUTED) != 0 &&
        CodeName(code & ~MSG_FLAG_SUBSTITUTED) != nullptr) {
        code &= ~MSG_FLAG_SUBSTITUTED;
        flags = "+SUBSTITUTED";
    }
    const char* name = CodeName(code);
    std::string text = name != nullptr ? std::string(name) + flags : "message";
    text += ' ';
    text += std::to_string(message);
    // Hex is added for an unknown code, and also when the flag or anything in the upper 16 bits
    // was left out of the name.
    if (name == nullptr || message != code) text += " (" + Hex(message) + ")";
    return text;
}

std::string TagName(uint32_t tag) {
    switch (tag) {
    case TAG_IMAGE_WIDTH: return "ImageWidth";
    case TAG_PHOTOMETRIC: return "PhotometricInterpretation";
    case TAG_COMPRESSION: return "Compression";
    default: return "tag " + std::to_string(tag);
    }
}

std::string AttributeText(uint32_t tag, int32_t value) {
    std::string text = TagName(tag) + " = " + std::to_string(value);
    if (tag == TAG_PHOTOMETRIC) text += " (" + PhotometricName(value) + ")";
    if (tag == TAG_COMPRESSION) text += " (" + CompressionName(value) + ")";
    return text;
}

std::string ResultText(int32_t result) {
    if (result >= 0) return std::to_string(result);
    // The upper half is the signed error, the lower half the filter: 0xFFFE0003 splits into -2 and
    // filter 3.
    auto errorNumber = static_cast<int16_t>(static_cast<uint32_t>(result) >> 16);
    uint32_t filterId = static_cast<uint32_t>(result) & 0xFFFFu;
    std::string hex = Hex(static_cast<uint32_t>(result));
    if (errorNumber == ERR_OUT_OF_MEMORY) {
        return "out of memory in filter " + std::to_string(filterId) + " (result " + hex + ")";
    }
    return "result " + std::to_string(result) + " (" + hex + ")";
}
