// On Windows the loader hands the module its handle at process attach.
#include <windows.h>

#include "filter/module_handle.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && moduleHandle == 0) {
        moduleHandle = reinterpret_cast<Word>(instance);
    }
    return TRUE;
}
