#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include "admin/OrvellaDbRegistrators.h"
#include "ovlib/GisLogs.h"
#include "ovlib/RefObjects.h"
#include "rtl/Thread.h"
#include "rtl/Xml.h"

// The C++ run-time's own release of what it keeps for the whole process: the
// pool for exceptions thrown when memory has run out, which nothing of ours
// throws once it is unloading. The run-time has no header for it.
namespace __gnu_cxx {
void __freeres() noexcept;
}

// Nothing here may load another library or block: the loader lock is held.
// Load creates what lives for the whole process; unload frees it in reverse.
// Winsock is not started here: each connection starts and cleans it up.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        // A drive without a medium fails the call instead of asking the user;
        // the host's mode before is not kept.
        SetErrorMode(SEM_FAILCRITICALERRORS);
        try {
            ovlib::InitializeLogs();
        } catch (...) {  // out of memory: refuse to load rather than run without logs
            ovlib::FinalizeLogs();
            return FALSE;
        }
        break;
    case DLL_PROCESS_DETACH:
        admin::ClearLastErrorMessage();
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

// The standard entry points of a COM server, which has no classes to offer or
// register. Like every export they end the waiting threads before returning.
STDAPI DllGetClassObject(REFCLSID, REFIID, LPVOID* object) {
    if (object) *object = nullptr;
    rtl::EndWaitingThreads();
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    rtl::EndWaitingThreads();
    return S_OK;
}

STDAPI DllRegisterServer() {
    rtl::EndWaitingThreads();
    return S_OK;
}

STDAPI DllUnregisterServer() {
    rtl::EndWaitingThreads();
    return S_OK;
}
