// The module a program loads when told no other: by default the one built
// beside the tests and tools, at its path in the build tree. A shipped
// program compiles this file itself with the plain file name instead, so
// that no path of the build machine is in it (it is then found through the
// program's search path).
#include "testhost/module_loader.h"

#ifndef TAV_DEFAULT_MODULE_PATH
#define TAV_DEFAULT_MODULE_PATH "libtavrunpack.so"
#endif

std::string DefaultModulePath() { return TAV_DEFAULT_MODULE_PATH; }
