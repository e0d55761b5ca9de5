// PAM input (P7) of tuple type BLACKANDWHITE: depth 1, maxval 1, one byte
// per sample, 0 black and 1 white. Several images may follow one another.
#pragma once

#include <memory>
#include <string>

#include "tools/tavrun/input_stream.h"
#include "tools/tavrun/sources.h"

// `in` is at the "P7" of the first image; `name` names the input in messages.
std::unique_ptr<ImageSource> OpenPamSource(const std::string& name, std::unique_ptr<InputStream> in);
