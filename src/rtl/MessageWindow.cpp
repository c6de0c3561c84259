#include "rtl/MessageWindow.h"

#include <utility>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace rtl {

namespace {

const char kClassName[] = "OvMessageWindow";

// Registered once per process; a second registration by another instance of the
// module is harmless.
void RegisterWindowClass() {
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClassName;
        if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            throw Exception(Format("Window class registration error: %s", SysErrorMessage(GetLastError())));
        return true;
    }();
    (void)registered;
}

}  // namespace

MessageWindow::MessageWindow(Procedure procedure) : procedure_(std::move(procedure)) {
    RegisterWindowClass();
    // A pop-up style: the default overlapped one has the system give it a caption
    // and frame it never shows, which costs a window creation several times over.
    window_.reset(CreateWindowExA(0, kClassName, "", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleA(nullptr), nullptr));
    if (!window_) throw Exception(Format("Window creation error: %s", SysErrorMessage(GetLastError())));
    // The procedure is installed only once the object can answer for it.
    SetWindowLongPtrA(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(window_.get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MessageWindow::WindowProc));
}

MessageWindow::~MessageWindow() { closing_ = true; }

LRESULT CALLBACK MessageWindow::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!self || self->closing_ || !self->procedure_) return DefWindowProcA(window, msg, wParam, lParam);
    try {
        return self->procedure_(window, msg, wParam, lParam);
    } catch (...) {
        if (!self->failure_) self->failure_ = CaughtFailure();
        return 0;
    }
}

void MessageWindow::DispatchPending() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (auto failure = TakeFailure()) std::rethrow_exception(failure);
}

}  // namespace rtl
