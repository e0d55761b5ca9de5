// The descriptive tags of a TIFF page that the output keeps besides those
// sources.cpp and sinks.cpp handle themselves: who made the scan and with
// what, when, and where the page lies on the sheet, as libtiff's copying
// tool keeps them. Software is not among them: the output names tavrun.
#pragma once

#include <tiffio.h>

#include "tools/tavrun/sources.h"

// Adds the kept tags of the current directory to `tags`.
void ReadKeptTags(TIFF* tiff, PageTags& tags);
// Sets them on the directory being written.
void WriteKeptTags(TIFF* tiff, const PageTags& tags);
