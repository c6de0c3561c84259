#pragma once
// A system thread object in the manner of the class library: created suspended,
// started with Resume, asked to stop through the Terminated flag, waited for with
// WaitFor. Execute runs on the new thread; DoTerminate runs there after Execute,
// also when Execute ended by an exception (which is kept, never propagated).
//
// Making and ending a system thread costs a millisecond or more (every loaded
// module is told of each), so the system thread of a finished object waits a
// while for the next object to run before it ends. Each object still runs on a
// system thread of its own for as long as it runs, at its own priority (the
// system thread's is changed only where it differs). EndWaitingThreads ends the
// waiting ones before the library's caller gets control back.
//
// C++ destroys the derived parts before ~Thread runs, so a derived class whose
// Execute uses its own members must call Finish() at the top of its destructor.
#include <windows.h>

#include <atomic>

namespace rtl {

struct ThreadWorker;

enum class ThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

class Thread {
public:
    Thread();  // always created suspended; the system thread is had here
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Resume();
    void Terminate() noexcept { terminated_ = true; }
    bool Terminated() const noexcept { return terminated_; }
    bool Suspended() const noexcept { return suspended_; }
    bool Finished() const noexcept { return finished_; }
    void SetPriority(ThreadPriority p);
    // Waits without a time limit for the object's run to end.
    void WaitFor();
    // Ends the thread for destruction: terminated, and waited for when it was
    // started; one never started runs neither Execute nor DoTerminate.
    void Finish() noexcept;

protected:
    virtual void Execute() = 0;
    virtual void DoTerminate() {}

private:
    friend struct ThreadWorker;
    bool Run() noexcept;

    ThreadWorker* worker_;  // the system thread, held from construction to the run's end
    std::atomic<bool> terminated_{false};
    std::atomic<bool> suspended_{true};
    std::atomic<bool> finished_{false};
    bool ended_ = false;  // the run is over; guarded by the workers' lock
    int priority_ = THREAD_PRIORITY_NORMAL;  // asked for; guarded by the same lock
};

// Ends the system threads that wait for a next object, and those already on
// their way out, and waits until they have ended; system threads that still run
// an object are left alone. Each waiting system thread holds a reference on the
// library, so every export and installer action calls this just before it
// returns: the host can then free the library and delete its file at once.
// Never call it from DllMain: ending threads need the loader lock.
void EndWaitingThreads() noexcept;

}  // namespace rtl
