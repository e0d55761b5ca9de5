// The module's own handle, saved by the platform's load notification and
// handed out by MSG_GET_MODULE_HANDLE. Null until the module is loaded.
#pragma once

#include "host/tav_host.h"

extern Word moduleHandle;
