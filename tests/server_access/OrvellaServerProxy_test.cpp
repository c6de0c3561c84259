#include "server_access/OrvellaServerProxy.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "rtl/Handles.h"
#include "support/StandInProgram.h"
#include "support/TestUtils.h"

using namespace server_access;
using namespace testing_support;

namespace {

struct PortCase {
    const char* address;
    int32_t defaultPort;
    int32_t expected;
};

const PortCase PortCases[] = {
    {"srv:4000", 3060, 4000},
    {"srv", 3060, 3060},
    {"", 3060, 3060},
    {"srv:", 3060, 3060},
    {"srv:x", 3060, 3060},
    {"srv:40x", 3060, 3060},
    {":80", 3060, 80},
    {"10.1.2.3:80", 1, 80},
    {"srv:65536", 3060, 65536},           // no range check here: the socket takes the low 16 bits
    {"a:b:123", 3060, 3060},              // the first colon counts
    {"srv:0x10", 3060, 3060},             // decimal only
    {"srv:99999999999", 3060, 3060},      // does not fit 32 bits
    {"srv:2147483647", 3060, 2147483647},
};

TEST(ExtractPort, TakesTheDecimalAfterTheFirstColonElseTheDefault) {
    for (const PortCase& c : PortCases)
        EXPECT_EQ(ExtractPort(c.address, c.defaultPort), c.expected) << '"' << c.address << '"';
}

struct LocalCase {
    const char* address;
    bool local;
};

const LocalCase LocalCases[] = {
    {"", true},
    {"   ", true},
    {"\t\r\n ", true},
    {"localhost", true},
    {"  localhost\t", true},
    {"\x01localhost\x1F", true},
    {"127.0.0.1", true},
    {" 127.0.0.1", false},  // compared untrimmed
    {"127.0.0.1 ", false},
    {"LOCALHOST", false},
    {"Localhost", false},
    {"localhost:3060", false},
    {"127.0.0.1:3060", false},
    {"srv", false},
    {"::1", false},
    {"\xA0localhost", false},  // a non-breaking space is not a blank
};

TEST(IsLocalServerAddress, TrimsBlanksAndControlsAndComparesExactly) {
    for (const LocalCase& c : LocalCases)
        EXPECT_EQ(IsLocalServerAddress(c.address), c.local) << testing_support::Hex(c.address);
}

// ---- the service ------------------------------------------------------------

class ServerServiceTest : public testing::Test {
protected:
    ServerServiceLock lock_;
};

TEST_F(ServerServiceTest, StartsTheInstalledServiceThroughTheServiceControlManager) {
    int port = FreeLoopbackPort();
    StandInService service(port);
    ASSERT_TRUE(service.Installed());
    ASSERT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));

    EXPECT_TRUE(StartServerService());
    EXPECT_TRUE(service.WaitState(SERVICE_RUNNING, 10000)) << service.State();
    ASSERT_TRUE(WaitAccepts(port, 10000));
    EXPECT_TRUE(EchoesARequest(port));
}

TEST_F(ServerServiceTest, AServiceThatAlreadyRunsCountsAsStarted) {
    int port = FreeLoopbackPort();
    StandInService service(port);
    ASSERT_TRUE(service.Installed());
    ASSERT_EQ(service.Start(), 0u);
    ASSERT_TRUE(service.WaitState(SERVICE_RUNNING, 10000));

    EXPECT_TRUE(StartServerService());
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(ServerServiceTest, NoServiceGivesFalse) {
    RemoveServerService();
    EXPECT_FALSE(StartServerService());
}

// ---- the program ------------------------------------------------------------

// The program start waits until the program is idle, and the stand-in listens
// before its message loop runs: a start that returned finds it listening at once.
TEST(StartServerProcess, StartsTheProgramBesideTheHostExecutableAndWaitsUntilItIsIdle) {
    StandInProgramCleanup cleanup;
    int port = FreeLoopbackPort();
    ScopedEnvironment env(StandInPortVariable, std::to_string(port));

    ASSERT_TRUE(StartServerProcess());
    EXPECT_TRUE(EchoesARequest(port));
    EXPECT_TRUE(StopStandInProgram(port));
}

TEST_F(ServerServiceTest, StartLocalServerTriesTheServiceFirst) {
    StandInProgramCleanup cleanup;
    int servicePort = FreeLoopbackPort();
    int programPort = FreeLoopbackPort();
    ASSERT_NE(servicePort, programPort);
    ScopedEnvironment env(StandInPortVariable, std::to_string(programPort));
    StandInService service(servicePort);
    ASSERT_TRUE(service.Installed());

    EXPECT_TRUE(StartLocalServer());
    EXPECT_TRUE(service.WaitState(SERVICE_RUNNING, 10000));
    EXPECT_TRUE(WaitAccepts(servicePort, 10000));
    EXPECT_FALSE(Accepts(programPort)) << "the program was started as well";
}

TEST_F(ServerServiceTest, StartLocalServerStartsTheProgramWhenThereIsNoService) {
    StandInProgramCleanup cleanup;
    RemoveServerService();
    int port = FreeLoopbackPort();
    ScopedEnvironment env(StandInPortVariable, std::to_string(port));

    ASSERT_TRUE(StartLocalServer());
    EXPECT_TRUE(Accepts(port));
    EXPECT_TRUE(StopStandInProgram(port));
}

// ---- a host executable without the program beside it -------------------------

constexpr const char* AloneVariable = "ORVELLA_TEST_HOST_ALONE";

std::string OwnPath() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
}

// A copy of this test executable in a folder of its own, without OrvellaServer.exe.
class AloneHost {
public:
    AloneHost() {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder_ = std::string(temp) + "ov-alone-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(folder_.c_str(), nullptr);
        exe_ = folder_ + "alone_host.exe";
        ok_ = CopyFileA(OwnPath().c_str(), exe_.c_str(), FALSE) != 0;
    }
    ~AloneHost() {
        DeleteFileA(exe_.c_str());
        DeleteFileA(Marker().c_str());
        RemoveDirectoryA(folder_.c_str());
    }
    bool Ok() const { return ok_; }
    std::string Marker() const { return folder_ + "checked"; }

    // Runs the copy on the tests named by filter; its exit code, or -1.
    int Run(const std::string& filter) const {
        ScopedEnvironment alone(AloneVariable, "1");
        std::string command = "\"" + exe_ + "\" --gtest_filter=" + filter;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessA(exe_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info))
            return -1;
        rtl::unique_handle process(info.hProcess);
        rtl::unique_handle thread(info.hThread);
        if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) return -1;
        DWORD code = 1;
        GetExitCodeProcess(process.get(), &code);
        return static_cast<int>(code);
    }

private:
    std::string folder_, exe_;
    bool ok_;
};

bool RunsAlone() { return GetEnvironmentVariableA(AloneVariable, nullptr, 0) > 0; }

void MarkChecked() {
    rtl::unique_file f(CreateFileA((testing_support::ExeFolder() + "checked").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, 0, nullptr));
}

// Run only inside AloneHost: the host's folder has no OrvellaServer.exe and the
// parent holds the service lock with no service installed.
TEST(AloneHost, NoProgramAndNoServiceStartNothing) {
    if (!RunsAlone()) GTEST_SKIP() << "runs in a copy of this executable";
    ASSERT_FALSE(StartServerProcess());
    ASSERT_FALSE(StartLocalServer());
    MarkChecked();
}

TEST_F(ServerServiceTest, WithoutTheProgramBesideTheHostAndWithoutServiceNothingStarts) {
    RemoveServerService();
    AloneHost host;
    ASSERT_TRUE(host.Ok());
    EXPECT_EQ(host.Run("AloneHost.NoProgramAndNoServiceStartNothing"), 0);
    EXPECT_NE(GetFileAttributesA(host.Marker().c_str()), INVALID_FILE_ATTRIBUTES) << "the check did not run";
}

}  // namespace
