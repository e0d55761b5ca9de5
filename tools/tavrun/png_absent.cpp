// Builds without a PNG library (the Windows one) refuse PNG input plainly.
#include "tools/tavrun/png_source.h"

#include "tools/tavrun/tool_error.h"

std::unique_ptr<ImageSource> OpenPngSource(const std::string& name, std::unique_ptr<InputStream>) {
    Fail(EXIT_BAD_INPUT, name + ": PNG input is not supported in this build");
}
