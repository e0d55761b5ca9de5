// Readable names for what passes between the tool and the module: message
// numbers (with their flag bits), attribute tags and values, and results
// (composite results decoded into the filter's own failure).
#pragma once

#include <cstdint>
#include <string>

std::string MessageName(uint32_t message);
std::string TagName(uint32_t tag);
// "ImageWidth (256)" style, plus the meaning of a photometric or compression value.
std::string AttributeText(uint32_t tag, int32_t value);
// A failure result as the user should read it: "out of memory in filter 3".
std::string ResultText(int32_t result);
