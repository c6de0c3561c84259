#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace {

std::string LibraryPath(const char* name) { return testing_support::ExeFolder() + "src\\admin\\" + name; }

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

using testing_support::HeapBytesInUse;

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

namespace {

constexpr int32_t kRootId = 3;
constexpr char kDbId[] = "db1";
constexpr char kConfigName[] = "Work";
constexpr int kConfigEntries = 200;
constexpr int kInformationEntries = 500;

using WorkOnceFunction = int(__stdcall*)(const char* folder, const char* configName, int configEntries,
                                         const char* address, const char* dbId, char* error, int errorSize);

// A stand-in server holding a database's extra information.
std::unique_ptr<standin::StandInServer> NewServer() {
    auto server = std::make_unique<standin::StandInServer>();
    server->AddObject("OrvellaServer", kRootId);
    server->ServeXmlRequests(kRootId);
    std::string info = "<ExtraDbInfo>";
    for (int i = 0; i < kInformationEntries; ++i) info += "<log name=\"L" + std::to_string(i) + "\"/>";
    server->SetExtraDbInformation(kDbId, info + "</ExtraDbInfo>");
    return server;
}

// The working library's work, against a stand-in server and a configuration of
// the test's own: what an installer action does between loading and freeing it.
class WorkingLibrary : public testing::Test {
protected:
    void SetUp() override {
        testing_support::WriteFileBytes(folder.File(std::string(kConfigName) + ".cfg"),
                                        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><Config/>");
    }

    // Loads the library at path, does the work with server and frees it; false on a failure.
    bool LoadWorkAndFree(const std::string& path, const standin::StandInServer& server) {
        HMODULE lib = LoadLibraryA(path.c_str());
        EXPECT_NE(lib, nullptr) << path << ": error " << GetLastError();
        if (!lib) return false;
        auto work = reinterpret_cast<WorkOnceFunction>(reinterpret_cast<void (*)()>(GetProcAddress(lib, "WorkOnce")));
        EXPECT_NE(work, nullptr);
        char error[512] = "";
        const int entries = work ? work(folder.Path().c_str(), kConfigName, kConfigEntries, server.Address().c_str(),
                                        kDbId, error, sizeof error)
                                 : -1;
        EXPECT_EQ(entries, kInformationEntries) << error;
        EXPECT_TRUE(FreeLibrary(lib));
        return entries == kInformationEntries;
    }

    const std::string library = LibraryPath("WorkingLibrary.dll");
    testing_support::TempFolder folder;
};

}  // namespace

// The work's system threads are gone when its entry returns: the library is
// unmapped by the FreeLibrary that follows, and a temporary copy of it can be
// deleted right after.
TEST_F(WorkingLibrary, FreedAfterItsWorkItIsUnmappedAtOnce) {
    const auto server = NewServer();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(LoadWorkAndFree(library, *server));
        EXPECT_EQ(GetModuleHandleA("WorkingLibrary.dll"), nullptr);
    }
}

TEST_F(WorkingLibrary, ACopyFreedAfterItsWorkCanBeDeletedAtOnce) {
    const auto server = NewServer();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string copy = folder.File("action" + std::to_string(round) + ".dll");
        ASSERT_TRUE(CopyFileA(library.c_str(), copy.c_str(), TRUE)) << GetLastError();
        ASSERT_TRUE(LoadWorkAndFree(copy, *server));
        EXPECT_TRUE(DeleteFileA(copy.c_str())) << "error " << GetLastError();
        EXPECT_FALSE(FileExists(copy));
    }
}

// A host that loads, uses and frees the library for every action keeps none of
// what the library's memory pools took.
TEST_F(WorkingLibrary, LoadedUsedAndFreedFiftyTimesItGivesItsMemoryBack) {
    long long afterTen = 0;
    for (int round = 1; round <= 50; ++round) {
        SCOPED_TRACE(round);
        // A server of its own each round: what the stand-in records goes with it.
        ASSERT_TRUE(LoadWorkAndFree(library, *NewServer()));
        if (round == 10) afterTen = testing_support::PrivateBytes();
    }
    const long long growth = testing_support::PrivateBytes() - afterTen;
    EXPECT_LT(growth, 1024 * 1024) << "private bytes grew by " << growth << " over the last 40 rounds";
}
