// Several INPUTs as one input, and the pages chosen of each: tiffcp's
// FILE,N[,N...] (directories counted from 0) or --pages LIST (pages from 1,
// ranges too). The pages of every input go out one after another, numbered
// afresh by their place in the output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/tavrun/sources.h"

class DamageLog;

// An input and the pages taken from it.
struct InputPages {
    std::string path;        // "-" is standard input
    std::vector<int> pages;  // from 1, ascending; empty: every page
};

// An INPUT operand: FILE, or FILE,N[,N...] with pages counted from 0 as
// tiffcp counts them, unless the operand as a whole names a file. Pages
// must ascend (a ToolError, exit 2, otherwise).
InputPages ParseInputOperand(const std::string& operand);

// --pages LIST: "1,3-5", from 1, ascending. "" when good, else the problem.
std::string ParsePageList(const std::string& text, std::vector<int>& pages);

// The inputs' chosen pages as one source. One input of every page is the
// input's own source, as it was.
std::unique_ptr<ImageSource> OpenInputs(const std::vector<InputPages>& inputs, DamageLog& damage);
