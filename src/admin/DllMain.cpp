#include <windows.h>

#include "ovlib/GisLogs.h"
#include "ovlib/RefObjects.h"
#include "rtl/Xml.h"

// The C++ run-time's own release of what it keeps for the whole process: the
// pool for exceptions thrown when memory has run out, which nothing of ours
// throws once it is unloading. The run-time has no header for it.
namespace __gnu_cxx {
void __freeres() noexcept;
}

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
        // Freed by FreeLibrary: the memory pools, ours and the C++ run-time's,
        // give back what they keep for reuse, or a host that loads us again and
        // again loses it each time. At process exit (reserved set) the system
        // takes it all back at once, and a thread ended on the way may still
        // hold a pool's lock.
        if (!reserved) {
            ovlib::FreeSpareSmallBlocks();
            rtl::FreeXmlBlockPool();
            __gnu_cxx::__freeres();
        }
        break;
    default:
        break;
    }
    return TRUE;
}
