// The files to remove when a signal or a console event ends the run, kept
// for both platform files: AddPending and ForgetPending write the table,
// each platform's handler reads it without allocating. A slot is in use
// while its first byte is set.
#pragma once

#include <cstddef>

#include "tools/tavrun/platform.h"

namespace platform {

inline constexpr size_t PENDING_PATH_BYTES = 4096;
extern char pendingFiles[MAX_PENDING][PENDING_PATH_BYTES];

}  // namespace platform
