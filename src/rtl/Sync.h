#pragma once
// Critical section and manual-reset event owners.
#include <windows.h>

#include "rtl/Handles.h"

namespace rtl {

class CriticalSection {
public:
    CriticalSection() noexcept { InitializeCriticalSection(&cs_); }
    ~CriticalSection() { DeleteCriticalSection(&cs_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() noexcept { EnterCriticalSection(&cs_); }
    void Leave() noexcept { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};

class Lock {
public:
    explicit Lock(CriticalSection& cs) noexcept : cs_(cs) { cs_.Enter(); }
    ~Lock() { cs_.Leave(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CriticalSection& cs_;
};

// A manual-reset event, not signalled at creation (what WSACreateEvent makes).
class Event {
public:
    Event();
    HANDLE Handle() const noexcept { return h_.get(); }
    void Set() noexcept { SetEvent(h_.get()); }
    void Reset() noexcept { ResetEvent(h_.get()); }
    bool IsSet() const noexcept { return WaitForSingleObject(h_.get(), 0) == WAIT_OBJECT_0; }

private:
    unique_handle h_;
};

}  // namespace rtl
