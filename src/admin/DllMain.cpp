#include <windows.h>

#include "ovlib/GisLogs.h"
#include "ovlib/RefObjects.h"

// Nothing here may load another library or block: the loader lock is held.
// Load creates what lives for the whole process; unload frees it in reverse.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        try {
            ovlib::InitializeLogs();
        } catch (...) {  // out of memory: refuse to load rather than run without logs
            ovlib::FinalizeLogs();
            return FALSE;
        }
        break;
    case DLL_PROCESS_DETACH:
        ovlib::FinalizeRefObjects();
        ovlib::FinalizeLogs();
        break;
    default:
        break;
    }
    return TRUE;
}
