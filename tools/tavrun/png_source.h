// PNG input: greyscale or palette images whose pixels are only black and
// white, of any bit depth, interlaced or not (decoded by libspng).
#pragma once

#include <memory>
#include <string>

#include "tools/tavrun/input_stream.h"
#include "tools/tavrun/sources.h"

// `in` is at the PNG signature; `name` names the input in messages.
std::unique_ptr<ImageSource> OpenPngSource(const std::string& name, std::unique_ptr<InputStream> in);
