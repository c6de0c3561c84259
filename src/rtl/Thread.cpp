#include "rtl/Thread.h"

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace rtl {

Thread::Thread() {
    h_.reset(CreateThread(nullptr, 0, &Thread::Proc, this, CREATE_SUSPENDED, &id_));
    if (!h_) throw Exception(Format("Thread creation error: %s", SysErrorMessage(GetLastError())));
}

Thread::~Thread() { Finish(); }

DWORD WINAPI Thread::Proc(LPVOID p) {
    auto* self = static_cast<Thread*>(p);
    if (!self->destroying_) {
        try {
            if (!self->terminated_) self->Execute();
        } catch (...) {
            // A thread's failure ends the thread; its owner learns of it from its state.
        }
        self->finished_ = true;
        try {
            self->DoTerminate();
        } catch (...) {
        }
    } else {
        self->finished_ = true;
    }
    return 0;
}

void Thread::Resume() {
    if (suspended_.exchange(false)) ResumeThread(h_.get());
}

void Thread::SetPriority(ThreadPriority p) {
    static const int map[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                              THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL,
                              THREAD_PRIORITY_HIGHEST,      THREAD_PRIORITY_TIME_CRITICAL};
    SetThreadPriority(h_.get(), map[static_cast<int>(p)]);
}

void Thread::WaitFor() { WaitForSingleObject(h_.get(), INFINITE); }

void Thread::Finish() noexcept {
    if (!h_) return;
    if (WaitForSingleObject(h_.get(), 0) == WAIT_OBJECT_0) return;
    terminated_ = true;
    if (suspended_) {
        destroying_ = true;
        Resume();
    }
    WaitForSingleObject(h_.get(), INFINITE);
}

}  // namespace rtl
