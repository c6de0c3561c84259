#include "support/TestUtils.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "rtl/Handles.h"

namespace testing_support {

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

int TempFolder::FileCount() const {
    int n = 0;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((path_ + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return n;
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
