#include "rtl/Thread.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Handles.h"
#include "rtl/Sync.h"
#include "support/TestUtils.h"

using rtl::ThreadPriority;

namespace {

// The longest a test waits for something that should happen at once.
constexpr DWORD kWaitMs = 5000;

// What a probe saw on the system thread it ran on; shared, so it can be read
// after the probe is gone.
struct Seen {
    std::atomic<int> executed{0};
    std::atomic<int> terminated{0};
    std::atomic<DWORD> id{0};
    std::atomic<int> priority{THREAD_PRIORITY_ERROR_RETURN};
    rtl::Event started;
};

class Probe : public rtl::Thread {
public:
    explicit Probe(std::function<void()> body = {}) : body_(std::move(body)) {}
    ~Probe() override { Finish(); }

    const std::shared_ptr<Seen> seen = std::make_shared<Seen>();

protected:
    void Execute() override {
        seen->id = GetCurrentThreadId();
        seen->priority = GetThreadPriority(GetCurrentThread());
        ++seen->executed;
        seen->started.Set();
        if (body_) body_();
    }
    void DoTerminate() override { ++seen->terminated; }

private:
    std::function<void()> body_;
};

// Whether f ends within kWaitMs. It runs on a thread of its own so that a hang
// fails the test instead of stalling it; one that hangs is left behind, holding
// what it uses.
bool EndsInTime(std::function<void()> f) {
    auto done = std::make_shared<rtl::Event>();
    std::thread runner([f = std::move(f), done] {
        f();
        done->Set();
    });
    if (WaitForSingleObject(done->Handle(), kWaitMs) != WAIT_OBJECT_0) {
        runner.detach();
        return false;
    }
    runner.join();
    return true;
}

// Starts p and waits for its run to end the way its owner does, on this thread,
// so that what the next object finds is what an owner's next object finds.
void RunToEnd(Probe& p) {
    p.Resume();
    p.WaitFor();
}

// Whether the fixture library is (or becomes, within 10 s) not loaded.
bool ThreadLibraryUnloaded() {
    for (int i = 0; i < 100 && GetModuleHandleA("ThreadLibrary.dll"); ++i) Sleep(100);
    return GetModuleHandleA("ThreadLibrary.dll") == nullptr;
}

// The ids of the threads this process has now.
std::set<DWORD> ThreadsOfThisProcess() {
    std::set<DWORD> ids;
    rtl::unique_file snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    EXPECT_TRUE(snapshot);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    return ids;
}

// Destroys the last owner of p; whether that ended in time.
bool DestroyedInTime(std::shared_ptr<Probe>&& p) {
    return EndsInTime([q = std::move(p)]() mutable { q.reset(); });
}

}  // namespace

TEST(Thread, PrioritySetByAnObjectIsNotLeftToTheNextOnItsSystemThread) {
    struct Row {
        ThreadPriority priority;
        int expected;  // as the system reports it
        bool started;
    } rows[] = {
        {ThreadPriority::Higher, THREAD_PRIORITY_ABOVE_NORMAL, true},
        {ThreadPriority::TimeCritical, THREAD_PRIORITY_TIME_CRITICAL, true},
        {ThreadPriority::Lowest, THREAD_PRIORITY_LOWEST, false},  // given back unused
    };
    // Each object is made right after the last one's end was waited for and it
    // was destroyed, as owners do; a few times over, since the system thread
    // goes back to the free list on its own thread.
    for (int repeat = 0; repeat < 50; ++repeat) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "priority " << static_cast<int>(row.priority) << ", repeat " << repeat);
            // A first object leaves a known system thread in the free list.
            auto first = std::make_shared<Probe>();
            RunToEnd(*first);
            const DWORD systemThread = first->seen->id;
            first.reset();

            auto holder = std::make_shared<Probe>();
            holder->SetPriority(row.priority);
            if (row.started) {
                RunToEnd(*holder);
                ASSERT_EQ(holder->seen->id, systemThread);
                EXPECT_EQ(holder->seen->priority, row.expected);
            }
            holder.reset();

            auto next = std::make_shared<Probe>();
            RunToEnd(*next);
            ASSERT_EQ(next->seen->id, systemThread);  // the same system thread served it
            ASSERT_EQ(next->seen->priority, THREAD_PRIORITY_NORMAL);
        }
    }
}

TEST(Thread, ObjectsRunningAtTheSameTimeEachHaveASystemThreadOfTheirOwn) {
    // The second round starts more objects than the free list keeps.
    for (size_t count : {6u, 10u}) {
        SCOPED_TRACE(count);
        rtl::Event release;
        std::vector<std::shared_ptr<Probe>> probes;
        for (size_t i = 0; i < count; ++i)
            probes.push_back(std::make_shared<Probe>([&release] { WaitForSingleObject(release.Handle(), kWaitMs); }));
        for (auto& p : probes) p->Resume();
        std::set<DWORD> ids;
        for (auto& p : probes) {
            EXPECT_EQ(WaitForSingleObject(p->seen->started.Handle(), kWaitMs), WAIT_OBJECT_0);
            ids.insert(p->seen->id);
        }
        release.Set();
        EXPECT_EQ(ids.size(), count);
        EXPECT_EQ(ids.count(GetCurrentThreadId()), 0u);
        EXPECT_EQ(ids.count(0), 0u);
        for (auto& p : probes) {
            EXPECT_TRUE(EndsInTime([p] { p->WaitFor(); }));
            EXPECT_EQ(p->seen->executed, 1);
            EXPECT_EQ(p->seen->terminated, 1);
        }
    }
}

TEST(Thread, NeverStartedObjectRunsNothingAndIsDestroyedAtOnce) {
    auto idle = std::make_shared<Probe>();
    EXPECT_TRUE(idle->Suspended());
    const auto seen = idle->seen;
    ASSERT_TRUE(DestroyedInTime(std::move(idle)));
    EXPECT_EQ(seen->executed, 0);
    EXPECT_EQ(seen->terminated, 0);

    auto next = std::make_shared<Probe>();
    RunToEnd(*next);
    EXPECT_EQ(next->seen->executed, 1);
    EXPECT_EQ(next->seen->terminated, 1);
    EXPECT_NE(next->seen->id, 0u);
    EXPECT_NE(next->seen->id, GetCurrentThreadId());
}

TEST(Thread, FailureOutOfExecuteStillEndsTheRunAndLeavesTheSystemThreadUsable) {
    const std::function<void()> failures[] = {
        [] { throw rtl::Exception("execute failed"); },
        [] { throw std::runtime_error("execute failed"); },
        [] { throw 42; },
    };
    for (size_t i = 0; i < std::size(failures); ++i) {
        SCOPED_TRACE(i);
        auto failing = std::make_shared<Probe>(failures[i]);
        RunToEnd(*failing);
        EXPECT_TRUE(failing->Finished());
        EXPECT_EQ(failing->seen->executed, 1);
        EXPECT_EQ(failing->seen->terminated, 1);
        const DWORD systemThread = failing->seen->id;
        failing.reset();

        auto next = std::make_shared<Probe>();
        RunToEnd(*next);
        EXPECT_EQ(next->seen->executed, 1);
        EXPECT_EQ(next->seen->terminated, 1);
        EXPECT_EQ(next->seen->id, systemThread);
    }
}

TEST(Thread, ObjectsInTurnEachRunOnceWhateverTheirNeighboursDid) {
    enum class Fate { Run, NeverStarted, DestroyedRightAfterStart };
    const Fate cycle[] = {Fate::Run, Fate::NeverStarted, Fate::Run, Fate::DestroyedRightAfterStart,
                          Fate::NeverStarted, Fate::NeverStarted, Fate::Run};
    for (int round = 0; round < 8; ++round) {
        for (size_t i = 0; i < std::size(cycle); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", object " << i);
            auto p = std::make_shared<Probe>();
            const auto seen = p->seen;
            switch (cycle[i]) {
            case Fate::Run:
                p->Resume();
                ASSERT_TRUE(EndsInTime([p] { p->WaitFor(); }));
                EXPECT_EQ(seen->executed, 1);
                break;
            case Fate::NeverStarted:
                break;
            case Fate::DestroyedRightAfterStart:
                p->Resume();
                break;
            }
            ASSERT_TRUE(DestroyedInTime(std::move(p)));
            switch (cycle[i]) {
            case Fate::Run:
                EXPECT_EQ(seen->terminated, 1);
                break;
            case Fate::NeverStarted:
                EXPECT_EQ(seen->executed, 0);
                EXPECT_EQ(seen->terminated, 0);
                break;
            case Fate::DestroyedRightAfterStart:
                // Terminated before its system thread got to it, Execute may be skipped.
                EXPECT_LE(seen->executed, 1);
                EXPECT_EQ(seen->terminated, 1);
                break;
            }
        }
    }
}

TEST(Thread, ObjectsLivingSideBySideEachRunOnceWhenOthersAreDroppedUnstarted) {
    std::atomic<int> runs{0};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto a = std::make_shared<Probe>([&runs] { ++runs; });
        auto b = std::make_shared<Probe>([&runs] { ++runs; });
        auto c = std::make_shared<Probe>([&runs] {
            Sleep(0);
            ++runs;
        });
        c->Resume();
        const auto bSeen = b->seen;
        ASSERT_TRUE(DestroyedInTime(std::move(b)));  // its system thread goes back while c runs
        a->Resume();
        auto d = std::make_shared<Probe>([&runs] { ++runs; });  // may take b's system thread
        RunToEnd(*d);
        ASSERT_TRUE(EndsInTime([c] { c->WaitFor(); }));
        ASSERT_TRUE(EndsInTime([a] { a->WaitFor(); }));
        EXPECT_EQ(bSeen->executed, 0);
        for (const auto& p : {a, c, d}) {
            EXPECT_EQ(p->seen->executed, 1);
            EXPECT_EQ(p->seen->terminated, 1);
        }
    }
    EXPECT_EQ(runs, 60);
}

// The system threads of finished and never-started objects end before
// EndWaitingThreads returns: those in the free list and those beyond it, which
// were already on their way out.
TEST(Thread, EndWaitingThreadsEndsTheSystemThreadsOfFinishedObjects) {
    struct Row {
        size_t count;  // objects at once, each on a system thread of its own
        bool started;
    } rows[] = {{1, true}, {4, true}, {7, true}, {7, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.count << (row.started ? " started" : " never started"));
        rtl::EndWaitingThreads();  // what earlier tests left
        const std::set<DWORD> before = ThreadsOfThisProcess();
        rtl::Event release;
        std::vector<std::shared_ptr<Probe>> probes;
        for (size_t i = 0; i < row.count; ++i)
            probes.push_back(std::make_shared<Probe>([&release] { WaitForSingleObject(release.Handle(), kWaitMs); }));
        if (row.started) {
            for (auto& p : probes) p->Resume();
            for (auto& p : probes) ASSERT_EQ(WaitForSingleObject(p->seen->started.Handle(), kWaitMs), WAIT_OBJECT_0);
        }
        EXPECT_EQ(ThreadsOfThisProcess().size(), before.size() + row.count);
        release.Set();
        for (auto& p : probes) ASSERT_TRUE(DestroyedInTime(std::move(p)));
        ASSERT_TRUE(EndsInTime(rtl::EndWaitingThreads));
        EXPECT_EQ(ThreadsOfThisProcess(), before);
        // New objects get new system threads.
        auto next = std::make_shared<Probe>();
        RunToEnd(*next);
        EXPECT_EQ(next->seen->executed, 1);
    }
}

// An object still running keeps its system thread: the end of the waiting ones
// does not wait for it, and it finishes afterwards.
TEST(Thread, EndWaitingThreadsLeavesARunningObjectAlone) {
    rtl::EndWaitingThreads();  // what earlier tests left
    auto finished = std::make_shared<Probe>();
    RunToEnd(*finished);
    const DWORD id = finished->seen->id;
    finished.reset();

    rtl::Event release;
    auto running = std::make_shared<Probe>([&release] { WaitForSingleObject(release.Handle(), kWaitMs); });
    running->Resume();
    ASSERT_EQ(WaitForSingleObject(running->seen->started.Handle(), kWaitMs), WAIT_OBJECT_0);
    ASSERT_EQ(running->seen->id, id);  // the waiting system thread serves it
    ASSERT_TRUE(EndsInTime(rtl::EndWaitingThreads));
    EXPECT_EQ(ThreadsOfThisProcess().count(id), 1u);
    release.Set();
    ASSERT_TRUE(EndsInTime([running] { running->WaitFor(); }));
    EXPECT_EQ(running->seen->terminated, 1);
    running.reset();
    ASSERT_TRUE(EndsInTime(rtl::EndWaitingThreads));
    EXPECT_EQ(ThreadsOfThisProcess().count(id), 0u);
}

// A library that is freed while the system thread of its finished object waits
// for the next object stays loaded, and unloads when that system thread ends.
TEST(Thread, LibraryFreedWhileItsSystemThreadWaitsUnloadsWhenThatThreadEnds) {
    const std::string path = testing_support::ExeFolder() + "src\\admin\\ThreadLibrary.dll";
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(ThreadLibraryUnloaded());  // also when an earlier run left it waiting
        HMODULE lib = LoadLibraryA(path.c_str());
        ASSERT_NE(lib, nullptr) << path << ": error " << GetLastError();
        auto run = reinterpret_cast<DWORD(__stdcall*)()>(GetProcAddress(lib, "RunThreadObject"));
        ASSERT_NE(run, nullptr);
        const DWORD id = run();
        ASSERT_NE(id, 0u);
        ASSERT_NE(id, GetCurrentThreadId());
        rtl::unique_handle systemThread(OpenThread(SYNCHRONIZE, FALSE, id));
        ASSERT_TRUE(systemThread);
        ASSERT_TRUE(FreeLibrary(lib));
        EXPECT_EQ(GetModuleHandleA("ThreadLibrary.dll"), lib);  // held by the waiting system thread

        // The last cycle leaves its system thread waiting when the process ends.
        if (cycle == 1) break;
        ASSERT_EQ(WaitForSingleObject(systemThread.get(), 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(ThreadLibraryUnloaded());
    }
    // The process's own objects still run.
    auto p = std::make_shared<Probe>();
    RunToEnd(*p);
    EXPECT_EQ(p->seen->executed, 1);
}

