// PAM input (P7) of tuple type BLACKANDWHITE: depth 1, maxval 1, one byte
// per sample, 0 black and 1 white. Several images may follow one another.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tools/tavrun/sources.h"

// Takes `file`, positioned at the "P7" of the first image.
std::unique_ptr<ImageSource> OpenPamSource(const std::string& path, std::FILE* file);
