// Orvella.exe of the test bench: the desktop client as far as the library sees
// it, a running program whose object is registered in the running-object table
// under the client's class id.
//
//   Orvella.exe <name>
//
// The caller creates two named events first, "<name>.Ready" and "<name>.Stop".
// The program registers its object from its main thread, a single-threaded
// apartment that pumps window messages: calls from other processes into the
// object (the release of a reference obtained through the table included)
// arrive as messages to that thread. Once registered it sets the ready event;
// when the stop event is set it revokes the registration and ends.
//
// It is a GUI-subsystem program like the real client. Exit codes: 0 stopped as
// asked, 1 bad command line, 2 the events are missing, 3 COM did not start, 4
// the registration failed, 5 stopped as asked, but another process still held a
// reference to the object it had obtained through the table.
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "rtl/Handles.h"
#include "rtl/Interfaces.h"
#include "support/ClientStandIn.h"

namespace {

// The object the running client offers; nothing is asked of it beyond IUnknown.
struct IClientApplication : IUnknown {
    static constexpr GUID Guid() {
        return {0x6B1D2A4E, 0x30C7, 0x4F0B, {0x9E, 0x51, 0x2C, 0x84, 0x07, 0xD3, 0x6A, 0x19}};
    }
};

class ClientApplication : public rtl::Implements<IClientApplication> {};

// Dispatches this thread's messages until stop is set; false when the thread's
// queue is told to quit first.
bool PumpUntil(HANDLE stop) {
    for (;;) {
        DWORD wait = MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT);
        if (wait == WAIT_OBJECT_0) return true;
        if (wait != WAIT_OBJECT_0 + 1) return false;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return false;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

int Run(HANDLE ready, HANDLE stop) {
    auto* object = new ClientApplication;
    rtl::ComPtr<IUnknown> application(static_cast<IClientApplication*>(object));
    DWORD registration = 0;
    if (FAILED(RegisterActiveObject(application.get(), testing_support::ClientStandInClassId, ACTIVEOBJECT_STRONG,
                                    &registration)))
        return 4;
    SetEvent(ready);
    PumpUntil(stop);
    RevokeActiveObject(registration, nullptr);
    // Once the table has let go, a reference beyond ours is one that another
    // process took and kept.
    const bool kept = object->RefCount() != 1;
    CoDisconnectObject(application.get(), 0);
    return kept ? 5 : 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (__argc != 2) return 1;
    const std::string name = __argv[1];
    rtl::unique_handle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, (name + ".Ready").c_str()));
    rtl::unique_handle stop(OpenEventA(SYNCHRONIZE, FALSE, (name + ".Stop").c_str()));
    if (!ready || !stop) return 2;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    const int result = Run(ready.get(), stop.get());
    CoUninitialize();
    return result;
}
