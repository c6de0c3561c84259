#pragma once
// Small helpers shared by the test executables.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rtl/Handles.h"

namespace testing_support {

// The folder of the running test executable, with a trailing backslash.
std::string ExeFolder();
// Hex dump "01 02 0A" of bytes, for readable golden-byte failures.
std::string Hex(const std::string& bytes);
// Bytes from a hex text such as "01 00 00 00" (blanks ignored).
std::string Bytes(const std::string& hex);

// A fresh folder of its own under the temporary folder, removed with everything
// in it (read-only files included) at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The folder, without a trailing backslash.
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }
    // Files directly in the folder: their count, and their names in order.
    int FileCount() const;
    std::vector<std::string> Files() const;

private:
    std::string path_;
};

// A file's bytes, "(missing)" when it cannot be opened (others may hold it for writing).
std::string ReadFileBytes(const std::string& path);
// The names of the files (not folders) in a folder, sorted; none when it cannot be listed.
std::vector<std::string> FilesIn(const std::string& folder);
// Starts command (program, when given, is the executable; else the command's first
// word is looked up) without waiting for it: its process, or an empty handle and
// a failure of the running test.
rtl::unique_handle StartProcess(const std::string& program, std::string command);
// Creates or replaces a file with bytes; a failure fails the running test.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// A file's last write time in 100 ns units, 0 when it cannot be read.
uint64_t FileWriteTime(const std::string& path);
// Sets a file's last write time back to the start of 2001 and gives it, so a
// test sees whether the file is written again; a failure fails the running test.
uint64_t AgeFile(const std::string& path);

// Runs body on a thread of its own with a stack of stackSize bytes (as an
// installer's thread may have), waits for it, and raises again here what body
// raised there. A thread that ends before body does (as Wine ends one whose
// stack overflowed) raises std::runtime_error.
void RunOnStack(size_t stackSize, const std::function<void()>& body);

// The slot of a virtual method in its interface's table, for checks of the slot
// order that programs in other languages rely on. GCC keeps a pointer to a
// virtual member as 1 + the byte offset of its slot.
template <typename Member>
size_t SlotOf(Member member) {
    static_assert(sizeof(Member) == 2 * sizeof(ptrdiff_t));
    ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof words);
    return static_cast<size_t>(words[0] - 1) / sizeof(void*);
}

// The message of the E that f raises, or "(no error)" when it raises nothing; any
// other exception goes on to the test, which then fails.
template <typename E, typename F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return "(no error)";
}

// The Code() of the E that f raises (a system error code), or 0 when it raises
// nothing; any other exception goes on to the test, which then fails.
template <typename E, typename F>
int32_t CodeOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.Code();
    }
    return 0;
}

// A caller's own message loop on this thread: GetMessage and DispatchMessage
// until cond holds. A thread timer ends it after timeoutMs should cond never
// hold; the result is whether cond held.
bool GetMessageLoopUntil(const std::function<bool()>& cond, unsigned timeoutMs);

// The process's private bytes: its committed pages that belong to no image or
// mapped file (Wine's GetProcessMemoryInfo reports none), for tests that bound
// what an operation keeps.
long long PrivateBytes();
// Bytes in use in all of the process's heaps.
long long HeapBytesInUse();

// While one lives, every allocation through operator new of at least minSize
// bytes fails with std::bad_alloc, on every thread: an allocation failure
// injected where a test makes a large block be asked for. Smaller ones go on.
class FailLargeAllocations {
public:
    explicit FailLargeAllocations(size_t minSize);
    ~FailLargeAllocations();
    FailLargeAllocations(const FailLargeAllocations&) = delete;
    FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;

private:
    size_t previous_;
};

// Seconds from a steady high-resolution clock, for the benchmarks.
double Now();
// The middle value (the mean of the two middle ones for an even count); a burst
// of load on a shared machine moves it far less than a total.
double Median(std::vector<double> values);

// Two sides of a benchmark timed in short rounds, each side's round right after
// the other's (in turns which goes first), so both see the same machine state.
// Each function runs one round of its side and gives the seconds it took.
struct TurnTimes {
    std::vector<double> ratios;     // ours / baseline, one a round
    double ours = 0, baseline = 0;  // the totals, in seconds
    double Ratio() const { return Median(ratios); }
};
TurnTimes TimeInTurns(int rounds, const std::function<double()>& ours, const std::function<double()>& baseline);

}  // namespace testing_support
