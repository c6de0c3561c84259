// The plain and COM exports as a program outside the library calls them: the
// built library loaded at run time, its exports found by name and ordinal, a
// failure caught by a frame-based handler of the caller's own.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OutsideCaller.h"
#include "rtl/Handles.h"
#include "rtl/Registry.h"
#include "support/ClientStandIn.h"
#include "support/LocalInstall.h"
#include "support/StandInProgram.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

using namespace exports_testing;
using namespace testing_support;

namespace {

constexpr const char* InstallKey = "Software\\Kestrava\\Orvella\\Install";

using Query = BOOL(__stdcall*)();

struct ExportRow {
    const char* name;
    WORD ordinal;
};

const ExportRow Exports[] = {
    {"RegisterLocalServerDbs", 29},
    {"UnRegisterLocalServerDbs", 28},
    {"UnRegisterLocalServerDb", 27},
    {"LocalServerAdminPasswordRequired", 26},
    {"LocalServerAvailable", 25},
    {"LocalServerIsActive", 24},
    {"RegisterClientDbs", 23},
    {"UnRegisterClientDbs", 22},
    {"SetClientLogon", 21},
    {"LocalClientAvailable", 20},
    {"LocalClientActive", 19},
    {"GetLastErrorException", 18},
    {"DllGetClassObject", 30},
    {"DllCanUnloadNow", 31},
    {"DllRegisterServer", 32},
    {"DllUnregisterServer", 33},
    // The installer's custom actions, which their own tests call.
    {"MSIRegisterLocalServerDbs", 1},
    {"MSIUnRegisterLocalServerDbs", 2},
    {"MSIUnRegisterLocalServerDb", 3},
    {"MSIRegisterClientDbs", 4},
    {"MSIUnRegisterClientDbs", 5},
    {"MSIRegisterClientDb", 6},
    {"MSIUnRegisterClientDb", 7},
    {"MSISetClientLogon", 8},
    {"MSIChangeDbIDs", 9},
    {"MSIDisableDbLog", 10},
    {"MSILocalServerAdminPasswordRequired", 11},
    {"MSILocalServerAvailable", 12},
    {"MSILocalServerIsActive", 13},
    {"MSILocalClientAvailable", 14},
    {"MSILocalClientActive", 15},
    {"MSIIsValidAdminPassword", 16},
    {"MSICloseServerIndicator", 17},
};

const char* const Queries[] = {"LocalServerAdminPasswordRequired", "LocalServerAvailable", "LocalServerIsActive",
                               "LocalClientAvailable", "LocalClientActive"};

}  // namespace

// ---- the export table ------------------------------------------------------------

TEST(ExportTable, EveryNameAtItsOrdinalAndNothingElse) {
    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    std::vector<std::pair<std::string, WORD>> expected;
    for (const ExportRow& row : Exports) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(library.ByName(row.name), nullptr);
        EXPECT_EQ(library.ByName(row.name), library.ByOrdinal(row.ordinal));
        expected.emplace_back(row.name, row.ordinal);
    }
    // Undecorated names only, and none but these.
    std::vector<std::pair<std::string, WORD>> names = library.ExportedNames();
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

// Each call, made as a caller in another language makes it, leaves the stack
// pointer where it was before the arguments went on: the library removes them.
TEST(ExportTable, EverySuccessfulCallRemovesItsArguments) {
    // An installed server that does not run, with no stored password: removing a
    // database it does not hold succeeds off-line; every query answers at once.
    StoppedLocalServer installed;
    WriteFileBytes(installed.Config(), ServerConfig(FreeLoopbackPort(), ""));
    installed.install.PutClientProgram(installed.folder.Path());  // the client's actions need one
    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    const std::string emptyRequest = "<Request/>", none, dbId = "ExportsTest." + std::to_string(GetCurrentProcessId());
    auto text = [](const std::string& s) { return reinterpret_cast<uint32_t>(s.c_str()); };
    CLSID anyClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    void* object = &anyClass;
    struct Call {
        const char* name;
        std::vector<uint32_t> arguments;
    };
    const Call calls[] = {
        {"RegisterLocalServerDbs", {text(emptyRequest), text(none)}},
        {"UnRegisterLocalServerDbs", {text(emptyRequest), text(none)}},
        {"UnRegisterLocalServerDb", {text(dbId), text(none)}},
        {"RegisterClientDbs", {text(emptyRequest), text(none)}},
        {"UnRegisterClientDbs", {text(emptyRequest), text(none)}},
        {"SetClientLogon", {text(dbId), text(dbId)}},
        {"LocalServerAdminPasswordRequired", {}},
        {"LocalServerAvailable", {}},
        {"LocalServerIsActive", {}},
        {"LocalClientAvailable", {}},
        {"LocalClientActive", {}},
        {"GetLastErrorException", {}},
        {"DllGetClassObject",
         {reinterpret_cast<uint32_t>(&anyClass), reinterpret_cast<uint32_t>(&IID_IClassFactory),
          reinterpret_cast<uint32_t>(&object)}},
        {"DllCanUnloadNow", {}},
        {"DllRegisterServer", {}},
        {"DllUnregisterServer", {}},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        const void* function = library.ByName(call.name);
        ASSERT_NE(function, nullptr);
        int32_t delta = -1;
        StructuredException caught;
        EXPECT_FALSE(CatchStructured(
            [&] { CallMeasuringStack(function, static_cast<int>(call.arguments.size()), call.arguments.data(), &delta); },
            caught))
            << caught.Text();
        EXPECT_EQ(delta, 0);
    }
}

// The thunk itself tells a callee that leaves its arguments on the stack.
namespace {
int __cdecl LeavesItsArguments(int a, int b) { return a + b; }
}  // namespace

TEST(ExportTable, TheThunkShowsArgumentsLeftBehind) {
    const uint32_t arguments[] = {2, 3};
    int32_t delta = 0;
    EXPECT_EQ(CallMeasuringStack(reinterpret_cast<const void*>(&LeavesItsArguments), 2, arguments, &delta), 5u);
    EXPECT_EQ(delta, -8);
}

// ---- the last-error text -------------------------------------------------------------

TEST(LastError, BeforeAnyActionAnEmptyTextNotANullPointer) {
    LoadedLibrary library;
    const char* text = LastError(library);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
}

// ---- the queries ----------------------------------------------------------------------

// Every query over the states of a local installation, each row made from scratch.
TEST(Queries, AnswerZeroOrOneForEachStateOfTheInstallation) {
    struct State {
        const char* what;
        enum { NoKey, NumberKey, FolderKey } key;
        bool serverProgram;
        const char* password;  // the configuration's stored password; nullptr: no configuration
        bool listening;        // a server listens on the configured port
        bool clientProgram;
        bool clientRunning;
        BOOL passwordRequired, serverAvailable, serverActive, clientAvailable, clientActive;
    };
    const State states[] = {
        {"no install key", State::NoKey, false, nullptr, false, false, false, 0, 0, 0, 0, 0},
        {"RootFolder stored as a number", State::NumberKey, false, nullptr, false, false, false, 0, 0, 0, 0, 0},
        {"an empty install folder", State::FolderKey, false, nullptr, false, false, false, 0, 0, 0, 0, 0},
        {"the server, no stored password", State::FolderKey, true, "", false, false, false, 0, 1, 0, 0, 0},
        {"the server, a stored password", State::FolderKey, true, "Пароль", false, false, false, 1, 1, 0, 0, 0},
        {"a stored password, no server", State::FolderKey, false, "Пароль", false, false, false, 1, 0, 0, 0, 0},
        {"the server listening", State::FolderKey, true, "", true, false, false, 0, 1, 1, 0, 0},
        {"the client", State::FolderKey, false, nullptr, false, true, false, 0, 0, 0, 1, 0},
        {"the client running", State::FolderKey, false, nullptr, false, true, true, 0, 0, 0, 1, 1},
    };
    ComApartment com;  // the running client is looked up through COM on the caller's thread
    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    for (const State& s : states) {
        SCOPED_TRACE(s.what);
        LocalInstall install;
        ServerServiceLock serviceLock;
        RemoveServerService();  // its state would answer for the server
        TempFolder folder;
        if (s.key == State::FolderKey) install.WriteKey(folder.Path());
        if (s.key == State::NumberKey) {
            install.WriteEmptyKey();
            rtl::RegistryKey key;
            ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, InstallKey, KEY_WRITE), ERROR_SUCCESS);
            ASSERT_EQ(key.WriteDword("RootFolder", 1), ERROR_SUCCESS);
        }
        if (s.serverProgram) WriteFileBytes(folder.File("OrvellaServer.exe"), "");
        standin::StandInServer server;
        const int port = s.listening ? server.Port() : FreeLoopbackPort();
        if (s.password) WriteFileBytes(folder.File("OrvellaServer.cfg"), ServerConfig(port, s.password));
        if (s.clientProgram) install.PutClientProgram(folder.Path());
        std::unique_ptr<RunningClient> client;
        if (s.clientRunning) client = std::make_unique<RunningClient>(folder.File("Orvella.exe"));

        const BOOL expected[] = {s.passwordRequired, s.serverAvailable, s.serverActive, s.clientAvailable,
                                 s.clientActive};
        for (size_t i = 0; i < std::size(Queries); ++i) {
            StructuredException caught;
            BOOL answer = -1;
            const Query query = library.Get<Query>(Queries[i]);
            EXPECT_FALSE(CatchStructured([&] { answer = query(); }, caught)) << Queries[i] << " raised";
            EXPECT_EQ(answer, expected[i]) << Queries[i];
        }
    }
}

// A query that fails raises the one structured exception, pointing to its own
// text, which stays until the next query fails; the last action's text stays.
TEST(Queries, AFailureRaisesItsTextAndLeavesTheLastErrorAlone) {
    LocalInstall install;
    ServerServiceLock serviceLock;
    // Reading a RootFolder this long asks the library for a block it is refused.
    install.WriteKey("C:\\" + std::string(40000, 'x'));
    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    // The last action's failure, which the queries leave alone.
    using Action = void(__stdcall*)(const char*, const char*);
    StructuredException actionFailure;
    ASSERT_TRUE(CatchStructured([&] { library.Get<Action>("RegisterLocalServerDbs")("<Request>", ""); }, actionFailure));
    const char* lastError = LastError(library);
    const std::string lastErrorText = lastError;
    ASSERT_NE(lastErrorText, "");
    // The client's running state reads nothing that could be refused.
    for (const char* name : {"LocalServerAdminPasswordRequired", "LocalServerAvailable", "LocalServerIsActive",
                             "LocalClientAvailable"}) {
        SCOPED_TRACE(name);
        const Query query = library.Get<Query>(name);
        StructuredException caught;
        bool raised = false;
        {
            FailLibraryAllocations failing(library.Handle(), 32768);
            ASSERT_TRUE(failing.Armed());
            raised = CatchStructured([&] { query(); }, caught);
        }
        ASSERT_TRUE(raised);
        EXPECT_EQ(caught.code, FailureCode);
        EXPECT_EQ(caught.flags, static_cast<DWORD>(EXCEPTION_NONCONTINUABLE));
        ASSERT_EQ(caught.arguments.size(), 1u);
        const char* text = reinterpret_cast<const char*>(caught.arguments[0]);
        EXPECT_STREQ(text, "Out of memory");
        EXPECT_EQ(LastError(library), lastError);
        EXPECT_EQ(LastError(library), lastErrorText);
        // Answered without failing, the query leaves the failure's text as it was.
        EXPECT_EQ(query(), FALSE);
        EXPECT_STREQ(text, "Out of memory");
    }
}

// ---- loading --------------------------------------------------------------------------

TEST(Loading, SetsTheErrorModeToFailCriticalErrorsAlone) {
    const UINT before = SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    {
        LoadedLibrary library;
        ASSERT_TRUE(library.Handle());
        EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_FAILCRITICALERRORS));
    }
    SetErrorMode(before);
}

namespace {

// Whether Winsock is started in this process; a start found is ended once.
bool WinsockStarted() { return WSACleanup() == 0 || WSAGetLastError() != WSANOTINITIALISED; }

}  // namespace

TEST(Loading, WinsockIsNotStartedAtLoadNorLeftStartedByAQueryThatConnected) {
    LocalInstall install;
    ServerServiceLock serviceLock;
    RemoveServerService();
    StandInProgramCleanup programs;
    TempFolder folder;
    const int port = FreeLoopbackPort();
    // The server in a process of its own: this one starts no Winsock of its own.
    StandInProgramProcess server(port);
    ASSERT_TRUE(server.Listening());
    install.WriteKey(folder.Path());
    WriteFileBytes(folder.File("OrvellaServer.exe"), "");
    WriteFileBytes(folder.File("OrvellaServer.cfg"), ServerConfig(port, ""));
    ASSERT_FALSE(WinsockStarted());

    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    EXPECT_FALSE(WinsockStarted());
    EXPECT_EQ(library.Get<Query>("LocalServerIsActive")(), TRUE);
    EXPECT_FALSE(WinsockStarted());
}

namespace {

// Loads and frees the library at path rounds times, doing call with each load.
template <typename Call>
long long HeapKeptByLoads(const std::string& path, int rounds, Call&& call) {
    auto cycle = [&] {
        LoadedLibrary library(path);
        if (library.Handle()) call(library);
    };
    for (int i = 0; i < 10; ++i) cycle();  // the loader's first-time work
    const long long start = HeapBytesInUse();
    for (int i = 0; i < rounds; ++i) cycle();
    return HeapBytesInUse() - start;
}

}  // namespace

// A host that loads the library, has an action and a query fail and frees it, a hundred times,
// keeps no more heap than loading a library of the bare C++ run-time does.
TEST(Loading, AHundredLoadsWithAFailureEachKeepNoHeap) {
    LocalInstall install;
    ServerServiceLock serviceLock;
    install.WriteKey("C:\\" + std::string(40000, 'x'));
    int failures = 0;
    const long long ours = HeapKeptByLoads(LibraryPath(), 100, [&](const LoadedLibrary& library) {
        // A failed action, whose text stays until the library goes...
        using Action = void(__stdcall*)(const char*, const char*);
        const Action action = library.Get<Action>("RegisterLocalServerDbs");
        StructuredException caught;
        if (CatchStructured([&] { action("<Request AdminPassword=\"x\">", "ID=1;Password=2"); }, caught)) ++failures;
        // ...and a failed query.
        const Query query = library.Get<Query>("LocalServerAvailable");
        FailLibraryAllocations failing(library.Handle(), 32768);
        if (CatchStructured([&] { query(); }, caught)) ++failures;
    });
    const long long baseline = HeapKeptByLoads(ExeFolder() + "src\\admin\\RuntimeOnlyLibrary.dll", 100,
                                               [](const LoadedLibrary&) {});
    EXPECT_EQ(failures, 220);
    EXPECT_LE(ours - baseline, 1024) << ours << " vs " << baseline;
}

// ---- COM exports ------------------------------------------------------------------------

namespace {

// A key as it stands: whether it exists, and when it does, a watch on it and
// everything beneath it for a change of names or values.
class KeyWatch {
public:
    KeyWatch(HKEY root, const char* path) : root_(root), path_(path), event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        existed_ = Exists();
        watching_ = existed_ && key_.Open(root, path, KEY_NOTIFY | KEY_READ) == ERROR_SUCCESS &&
                    RegNotifyChangeKeyValue(key_.Handle(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                            event_.get(), TRUE) == ERROR_SUCCESS;
    }
    bool Existed() const { return existed_; }
    bool Watching() const { return watching_; }
    bool Exists() const {
        rtl::RegistryKey key;
        return key.Open(root_, path_, KEY_READ) == ERROR_SUCCESS;
    }
    bool Changed() const {
        return Exists() != existed_ || (watching_ && WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0);
    }
    const char* Path() const { return path_; }

private:
    HKEY root_;
    const char* path_;
    rtl::unique_handle event_;
    rtl::RegistryKey key_;
    bool existed_ = false;
    bool watching_ = false;
};

}  // namespace

TEST(ComExports, OfferNoClassAndRegisterNothing) {
    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    using GetClassObject = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
    using NoArguments = HRESULT(__stdcall*)();
    const auto getClassObject = library.Get<GetClassObject>("DllGetClassObject");
    CLSID anyClass = {0x04088492, 0x0485, 0x11D4, {0x97, 0x19, 0x00, 0x00, 0x21, 0xC6, 0xD8, 0x45}};
    void* object = &anyClass;
    EXPECT_EQ(getClassObject(anyClass, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(getClassObject(anyClass, IID_IUnknown, nullptr), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(library.Get<NoArguments>("DllCanUnloadNow")(), S_OK);

    // The class keys of the machine and of the user, as the class root merges them.
    KeyWatch watches[] = {{HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID"},
                          {HKEY_LOCAL_MACHINE, "Software\\Classes\\TypeLib"},
                          {HKEY_CURRENT_USER, "Software\\Classes\\CLSID"},
                          {HKEY_CURRENT_USER, "Software\\Classes\\TypeLib"}};
    ASSERT_TRUE(watches[0].Watching());
    for (const KeyWatch& w : watches) ASSERT_EQ(w.Watching(), w.Existed()) << w.Path();
    EXPECT_EQ(library.Get<NoArguments>("DllRegisterServer")(), S_OK);
    EXPECT_EQ(library.Get<NoArguments>("DllUnregisterServer")(), S_OK);
    for (const KeyWatch& w : watches) EXPECT_FALSE(w.Changed()) << w.Path();

    // The watch sees a change: a key of this test's own, made and removed again.
    const std::string own = std::string(watches[0].Path()) + "\\OrvellaExportsTest." + std::to_string(GetCurrentProcessId());
    rtl::RegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, own), ERROR_SUCCESS);
    key.Close();
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, own.c_str());
    EXPECT_TRUE(watches[0].Changed());
}
