#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/TestUtils.h"

namespace {

std::string LibraryPath(const char* name) { return testing_support::ExeFolder() + "src\\admin\\" + name; }

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Bytes in use in all of the process's heaps.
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

struct Cost {
    long long whileLoaded;  // heap held while the library is loaded
    long long perCycles;    // heap kept after loading and unloading it many times
};

Cost MeasureLoading(const std::string& path) {
    for (int i = 0; i < 10; ++i) FreeLibrary(LoadLibraryA(path.c_str()));  // the loader's first-time work
    Cost cost{};
    const long long start = HeapBytesInUse();
    HMODULE module = LoadLibraryA(path.c_str());
    EXPECT_NE(module, nullptr) << path << " " << GetLastError();
    cost.whileLoaded = HeapBytesInUse() - start;
    EXPECT_TRUE(FreeLibrary(module));
    for (int i = 0; i < 99; ++i) {
        module = LoadLibraryA(path.c_str());
        EXPECT_NE(module, nullptr);
        EXPECT_TRUE(FreeLibrary(module));
    }
    cost.perCycles = HeapBytesInUse() - start;
    return cost;
}

}  // namespace

TEST(DllMain, LoadCreatesTheLogsAndUnloadFreesThem) {
    const std::string library = LibraryPath("OrvellaAdminControls.dll");
    ASSERT_TRUE(FileExists(library)) << library;
    std::string exe(MAX_PATH, '\0');
    exe.resize(GetModuleFileNameA(nullptr, exe.data(), MAX_PATH));

    const Cost baseline = MeasureLoading(LibraryPath("RuntimeOnlyLibrary.dll"));
    const Cost ours = MeasureLoading(library);
    // While loaded, the two logs hold at least their paths beside this program.
    EXPECT_GE(ours.whileLoaded - baseline.whileLoaded, static_cast<long long>(2 * exe.size()));
    // A hundred loads keep nothing of ours: a log object left behind would hold more than this.
    EXPECT_LE(ours.perCycles - baseline.perCycles, 1024) << ours.perCycles << " vs " << baseline.perCycles;
    // A log appears only with its first line; loading writes none.
    const std::string base = exe.substr(0, exe.rfind('.'));
    EXPECT_FALSE(FileExists(base + ".Err"));
    EXPECT_FALSE(FileExists(base + ".Wrk"));
}
