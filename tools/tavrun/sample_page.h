// The built-in sample page: a page drawn in code, so that the tool can show
// the whole job without an input file. It holds text drawn with a small
// stroke font, fine lines (gratings, a fan of thin diagonals, circles) and
// checkerboards of several cell sizes.
#pragma once

#include <memory>

#include "tools/tavrun/sources.h"

inline constexpr uint32_t SAMPLE_WIDTH = 1200;
inline constexpr uint32_t SAMPLE_HEIGHT = 800;
inline constexpr float SAMPLE_DPI = 150;

// The page is stored with 0 bits black (photometric interpretation 1), so
// that the run shows the filter reporting that value, inverting the lines
// and passing on its own.
std::unique_ptr<ImageSource> MakeSampleSource();
