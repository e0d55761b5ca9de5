// PNG input: greyscale or palette images whose pixels are only black and
// white, of any bit depth, interlaced or not (decoded by libspng).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tools/tavrun/sources.h"

// Takes `file`, positioned at the PNG signature.
std::unique_ptr<ImageSource> OpenPngSource(const std::string& path, std::FILE* file);
