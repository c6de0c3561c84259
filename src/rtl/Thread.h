#pragma once
// A system thread object in the manner of the class library: created suspended,
// started with Resume, asked to stop through the Terminated flag, waited for with
// WaitFor. Execute runs on the new thread; DoTerminate runs there after Execute,
// also when Execute ended by an exception (which is kept, never propagated).
//
// C++ destroys the derived parts before ~Thread runs, so a derived class whose
// Execute uses its own members must call Finish() at the top of its destructor.
#include <windows.h>

#include <atomic>

#include "rtl/Handles.h"

namespace rtl {

enum class ThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

class Thread {
public:
    Thread();  // always created suspended
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Resume();
    void Terminate() noexcept { terminated_ = true; }
    bool Terminated() const noexcept { return terminated_; }
    bool Suspended() const noexcept { return suspended_; }
    bool Finished() const noexcept { return finished_; }
    void SetPriority(ThreadPriority p);
    // Waits without a time limit for the system thread to end.
    void WaitFor();
    // Ends the thread for destruction: terminated, started when still suspended
    // (it then runs neither Execute nor DoTerminate), and waited for.
    void Finish() noexcept;
    DWORD ThreadId() const noexcept { return id_; }
    HANDLE Handle() const noexcept { return h_.get(); }

protected:
    virtual void Execute() = 0;
    virtual void DoTerminate() {}

private:
    static DWORD WINAPI Proc(LPVOID self);

    unique_handle h_;
    DWORD id_ = 0;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> suspended_{true};
    std::atomic<bool> finished_{false};
    std::atomic<bool> destroying_{false};
};

}  // namespace rtl
