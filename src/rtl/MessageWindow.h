#pragma once
// A hidden message-only window whose procedure is a callback: the class library's
// hidden window (AllocateHWnd), owned by one object and destroyed with it. Other
// threads post to it; its procedure runs on the creating thread, and only while
// that thread dispatches window messages.
#include <windows.h>

#include <exception>
#include <functional>
#include <utility>

#include "rtl/Handles.h"

namespace rtl {

class MessageWindow {
public:
    // The procedure answers every message; it calls DefWindowProcA itself for
    // messages it does not handle. Without one, every message goes there.
    using Procedure = std::function<LRESULT(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)>;

    explicit MessageWindow(Procedure procedure = {});
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND Handle() const noexcept { return window_.get(); }

    // Dispatches the calling thread's pending window messages, then raises the
    // first failure a procedure of this window raised meanwhile. An exception never
    // crosses the system's dispatch frames: the procedure's failure is kept until
    // dispatching returns here.
    void DispatchPending();
    // The kept failure (or none), handed over to the caller.
    std::exception_ptr TakeFailure() noexcept { return std::exchange(failure_, nullptr); }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

    Procedure procedure_;
    std::exception_ptr failure_;
    // Set while the window is destroyed: its last messages no longer reach an
    // owner that is itself being destroyed.
    bool closing_ = false;
    unique_hwnd window_;  // last, so destroyed first
};

}  // namespace rtl
