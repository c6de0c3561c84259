#include "rtl/Thread.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Handles.h"
#include "rtl/Strings.h"

namespace rtl {

namespace {

// How long a free system thread waits for the next object, and how many wait.
constexpr DWORD kIdleMs = 2000;
constexpr size_t kMaxIdle = 4;

}  // namespace

// One system thread: it waits on its wake event for the object it was handed,
// runs it, and offers itself again. It holds a reference on the module its code
// lives in, so a library unloaded meanwhile stays mapped until it has ended.
// Whoever decides that it ends files its record among the leaving ones; the
// record is freed only by one who has seen the system thread end, so that the
// library's callers can wait for every system thread on its way out.
struct ThreadWorker {
    unique_handle thread;
    unique_handle wake;  // auto-reset: an object to run (or a last look at the free list)
    HMODULE module = nullptr;
    Thread* job = nullptr;
    int priority = THREAD_PRIORITY_NORMAL;  // what the system thread runs at now
    ThreadWorker* nextLeaving = nullptr;

    // Under the lock: gives the system thread the priority asked for, when it differs.
    void Prioritize(int wanted) noexcept {
        if (wanted != priority && SetThreadPriority(thread.get(), wanted)) priority = wanted;
    }

    static ThreadWorker* Take();
    static void Offer(ThreadWorker* w) noexcept;
    static bool OfferLocked(ThreadWorker* w) noexcept;
    static void RetireLocked(ThreadWorker* w) noexcept;
    static void EndWaiting() noexcept;
    static DWORD WINAPI Main(LPVOID self);
};

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_ended = CONDITION_VARIABLE_INIT;
std::vector<ThreadWorker*>* g_idle = new std::vector<ThreadWorker*>;  // never freed: workers may outlive statics
ThreadWorker* g_leaving = nullptr;  // system threads told to end, the newest first
size_t g_leavingCount = 0;

class PoolLock {
public:
    PoolLock() noexcept { AcquireSRWLockExclusive(&g_lock); }
    ~PoolLock() { ReleaseSRWLockExclusive(&g_lock); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
};

[[noreturn]] void RaiseCreation() {
    throw Exception(Format("Thread creation error: %s", SysErrorMessage(GetLastError())));
}

}  // namespace

ThreadWorker* ThreadWorker::Take() {
    {
        PoolLock lock;
        if (!g_idle->empty()) {
            ThreadWorker* w = g_idle->back();
            g_idle->pop_back();
            return w;
        }
    }
    auto w = std::make_unique<ThreadWorker>();
    w->wake.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!w->wake ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&ThreadWorker::Main),
                            &w->module))
        RaiseCreation();
    // From here on the record belongs to the free and leaving lists and the system thread.
    w->thread.reset(CreateThread(nullptr, 0, &ThreadWorker::Main, w.get(), 0, nullptr));
    if (!w->thread) {
        DWORD code = GetLastError();
        FreeLibrary(w->module);
        SetLastError(code);
        RaiseCreation();
    }
    return w.release();
}

// Under the lock: back to the free list, or, when it is full, among the leaving.
bool ThreadWorker::OfferLocked(ThreadWorker* w) noexcept {
    if (g_idle->size() >= kMaxIdle) {
        RetireLocked(w);
        return false;
    }
    g_idle->push_back(w);
    return true;
}

void ThreadWorker::Offer(ThreadWorker* w) noexcept {
    bool keep;
    {
        PoolLock lock;
        keep = OfferLocked(w);
    }
    // One not kept is woken without an object and ends.
    if (!keep) SetEvent(w->wake.get());
}

// Under the lock: w's system thread ends without touching the lists again. The
// records of those seen to have ended are freed first, so the list stays short
// also where nobody waits for it.
void ThreadWorker::RetireLocked(ThreadWorker* w) noexcept {
    if (g_leavingCount >= kMaxIdle) {
        for (ThreadWorker** link = &g_leaving; ThreadWorker* l = *link;) {
            if (WaitForSingleObject(l->thread.get(), 0) == WAIT_OBJECT_0) {
                *link = l->nextLeaving;
                delete l;
                --g_leavingCount;
            } else {
                link = &l->nextLeaving;
            }
        }
    }
    w->nextLeaving = g_leaving;
    g_leaving = w;
    ++g_leavingCount;
}

void ThreadWorker::EndWaiting() noexcept {
    ThreadWorker* ending;
    {
        PoolLock lock;
        for (ThreadWorker* w : *g_idle) {
            RetireLocked(w);
            SetEvent(w->wake.get());  // woken without an object: it ends
        }
        g_idle->clear();
        ending = std::exchange(g_leaving, nullptr);
        g_leavingCount = 0;
    }
    while (ending) {
        WaitForSingleObject(ending->thread.get(), INFINITE);
        delete std::exchange(ending, ending->nextLeaving);
    }
}

DWORD WINAPI ThreadWorker::Main(LPVOID self) {
    auto* w = static_cast<ThreadWorker*>(self);
    for (;;) {
        if (WaitForSingleObject(w->wake.get(), kIdleMs) == WAIT_TIMEOUT) {
            PoolLock lock;
            auto it = std::find(g_idle->begin(), g_idle->end(), w);
            // Taken by an object or told to end just now: its wake-up is on the way.
            if (it == g_idle->end()) continue;
            g_idle->erase(it);
            RetireLocked(w);
            break;
        }
        Thread* job = std::exchange(w->job, nullptr);
        if (!job) break;
        if (!job->Run()) break;
    }
    // Retired: the record stays until this system thread is seen to have ended.
    FreeLibraryAndExitThread(w->module, 0);
}

Thread::Thread() : worker_(ThreadWorker::Take()) {}

Thread::~Thread() { Finish(); }

bool Thread::Run() noexcept {
    try {
        if (!terminated_) Execute();
    } catch (...) {
        // A thread's failure ends the thread; its owner learns of it from its state.
    }
    finished_ = true;
    try {
        DoTerminate();
    } catch (...) {
    }
    bool kept;
    {
        PoolLock lock;
        kept = ThreadWorker::OfferLocked(worker_);
        ended_ = true;
    }
    // From here on the object may be gone; only the shared condition is touched.
    WakeAllConditionVariable(&g_ended);
    return kept;
}

void Thread::Resume() {
    if (!suspended_.exchange(false)) return;
    {
        // Applied only now, and only when it differs: a system thread that served
        // an object of the same kind already runs at the right priority.
        PoolLock lock;
        worker_->Prioritize(priority_);
    }
    worker_->job = this;
    SetEvent(worker_->wake.get());
}

void Thread::SetPriority(ThreadPriority p) {
    static const int map[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                              THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL,
                              THREAD_PRIORITY_HIGHEST,      THREAD_PRIORITY_TIME_CRITICAL};
    PoolLock lock;
    priority_ = map[static_cast<int>(p)];
    if (!suspended_ && !ended_) worker_->Prioritize(priority_);
}

void Thread::WaitFor() {
    PoolLock lock;
    while (!ended_) SleepConditionVariableSRW(&g_ended, &g_lock, INFINITE, 0);
}

void Thread::Finish() noexcept {
    terminated_ = true;
    if (suspended_.exchange(false)) {
        // Never started: the system thread goes back unused.
        ThreadWorker::Offer(std::exchange(worker_, nullptr));
        PoolLock lock;
        ended_ = true;
        return;
    }
    WaitFor();
}

void EndWaitingThreads() noexcept { ThreadWorker::EndWaiting(); }

}  // namespace rtl
