#include "support/TestUtils.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

#include "rtl/Handles.h"

namespace testing_support {

namespace {

// The size from which FailLargeAllocations refuses blocks; none while it is the largest size.
std::atomic<size_t> g_failFrom{std::numeric_limits<size_t>::max()};

bool RefusedAllocation(size_t size) noexcept { return size >= g_failFrom.load(std::memory_order_relaxed); }

}  // namespace

bool GetMessageLoopUntil(const std::function<bool()>& cond, unsigned timeoutMs) {
    const UINT_PTR timer = SetTimer(nullptr, 0, timeoutMs, nullptr);
    bool held = cond();
    MSG msg;
    while (!held && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && !msg.hwnd && msg.wParam == timer) break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        held = cond();
    }
    KillTimer(nullptr, timer);
    return held;
}

// Summed over the address space: Wine leaves GetProcessMemoryInfo's PrivateUsage at 0.
long long PrivateBytes() {
    long long total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* p = nullptr; VirtualQuery(p, &region, sizeof region) == sizeof region;) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += static_cast<long long>(region.RegionSize);
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= p) break;  // the end of the address space
        p = next;
    }
    return total;
}

FailLargeAllocations::FailLargeAllocations(size_t minSize) : previous_(g_failFrom.exchange(minSize)) {}

FailLargeAllocations::~FailLargeAllocations() { g_failFrom = previous_; }

std::string ExeFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\') + 1);
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
        out += buf;
    }
    return out;
}

std::string Bytes(const std::string& hex) {
    std::string out;
    int nibble = -1;
    for (char c : hex) {
        int v = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out += static_cast<char>(nibble * 16 + v);
            nibble = -1;
        }
    }
    return out;
}

namespace {

void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            if (name == "." || name == "..") continue;
            std::string full = dir + "\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(full.c_str());
            }
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    RemoveDirectoryA(dir.c_str());
}

}  // namespace

TempFolder::TempFolder() {
    // GetTempFileName reserves a name no other test process holds.
    char temp[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    GetTempFileNameA(temp, "ovt", 0, name);
    DeleteFileA(name);
    path_ = name;
    CreateDirectoryA(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

int TempFolder::FileCount() const { return static_cast<int>(Files().size()); }

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    rtl::unique_findfile find(FindFirstFileA((folder + "\\*").c_str(), &data));
    if (!find) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
    } while (FindNextFileA(find.get(), &data));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempFolder::Files() const { return FilesIn(path_); }

rtl::unique_handle StartProcess(const std::string& program, std::string command) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(program.empty() ? nullptr : program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &info)) {
        ADD_FAILURE() << "starting " << command << ": error " << GetLastError();
        return {};
    }
    CloseHandle(info.hThread);
    return rtl::unique_handle(info.hProcess);
}

std::string ReadFileBytes(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(missing)";
    std::string out;
    char buf[4096];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    CloseHandle(h);
    return out;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot write " << path;
        return;
    }
    DWORD put = 0;
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) || put != bytes.size())
        ADD_FAILURE() << "short write to " << path;
    CloseHandle(h);
}

uint64_t FileWriteTime(const std::string& path) {
    rtl::unique_file h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    FILETIME t{};
    if (!h || !GetFileTime(h.get(), nullptr, nullptr, &t)) return 0;
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

uint64_t AgeFile(const std::string& path) {
    SYSTEMTIME st{2001, 1, 1, 1, 0, 0, 0, 0};
    FILETIME t{};
    SystemTimeToFileTime(&st, &t);
    rtl::unique_file h(CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    if (!h || !SetFileTime(h.get(), nullptr, nullptr, &t)) ADD_FAILURE() << "cannot age " << path;
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

long long HeapBytesInUse() {
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    long long total = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
        HeapLock(heaps[i]);
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

namespace {

struct StackRun {
    const std::function<void()>& body;
    std::exception_ptr error;
    bool done = false;
};

DWORD WINAPI RunBody(void* p) {
    StackRun& run = *static_cast<StackRun*>(p);
    try {
        run.body();
    } catch (...) {
        run.error = std::current_exception();
    }
    run.done = true;
    return 0;
}

}  // namespace

void RunOnStack(size_t stackSize, const std::function<void()>& body) {
    StackRun run{body, nullptr, false};
    rtl::unique_handle thread(
        CreateThread(nullptr, stackSize, RunBody, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) throw std::runtime_error("CreateThread failed");
    WaitForSingleObject(thread.get(), INFINITE);
    // Wine ends a thread whose stack overflowed, where Windows would end the process.
    if (!run.done) throw std::runtime_error("the thread ended before its body did (a stack overflow?)");
    if (run.error) std::rethrow_exception(run.error);
}

double Now() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / frequency;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

TurnTimes TimeInTurns(int rounds, const std::function<double()>& ours, const std::function<double()>& baseline) {
    TurnTimes t;
    for (int r = 0; r < rounds; ++r) {
        double o, b;
        if (r % 2) {
            o = ours();
            b = baseline();
        } else {
            b = baseline();
            o = ours();
        }
        t.ratios.push_back(o / b);
        t.ours += o;
        t.baseline += b;
    }
    return t;
}

}  // namespace testing_support

// The test executables' operator new: the C heap, as the run-time's own (its
// array and non-throwing forms and its delete build on these), with the failures
// FailLargeAllocations asks for.
void* operator new(std::size_t size) {
    if (testing_support::RefusedAllocation(size)) throw std::bad_alloc();
    for (;;) {
        if (void* p = std::malloc(size ? size : 1)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}
