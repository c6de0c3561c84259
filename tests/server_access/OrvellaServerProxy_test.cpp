#include "server_access/OrvellaServerProxy.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "net/WsaUtils.h"
#include "rtl/Handles.h"
#include "support/StandInProgram.h"
#include "support/StandInServer.h"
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

// ---- connecting ---------------------------------------------------------------

net::TClientSide& ClientOf(const rtl::ComPtr<IOrvellaClient>& client) {
    return *static_cast<TOrvellaClient*>(client.get());
}

// A request on the connection comes back from the stand-in as its echo.
bool Echoes(net::TClientSide& client) {
    rtl::ComPtr<net::IResponseReader> reader = client.SendRequest(0, 3, "ping");
    std::string data;
    return reader->ReadNext(data) && data == "ping" && !reader->ReadNext(data);
}

TEST(ConnectToServer, ConnectsToTheAddressAndItsPortWithTheGivenSettings) {
    standin::StandInServer server;
    rtl::ComPtr<IOrvellaClient> client =
        ConnectToServer(server.Address(), 1, net::EmptyPortRange, true, 60000, 5000, false);
    ASSERT_TRUE(client);
    net::TClientSide& side = ClientOf(client);
    EXPECT_TRUE(side.Connected());
    EXPECT_EQ(side.Host(), server.Address());
    EXPECT_EQ(side.Port(), server.Port());
    EXPECT_TRUE(side.KeepAliveOn());
    EXPECT_EQ(side.KeepAliveTime(), 60000u);
    EXPECT_EQ(side.KeepAliveInterval(), 5000u);
    EXPECT_TRUE(Echoes(side));
    EXPECT_EQ(client.As<IUnknown>().As<IOrvellaClient>().get(), client.get());
}

TEST(ConnectToServer, TheHandlersSetThroughTheInterfaceGetMessagesAndTheEnd) {
    standin::StandInServer server;
    server.OnAccept().Message(5, 6, "hi");
    server.OnRequest().Close();
    rtl::ComPtr<IOrvellaClient> client =
        ConnectToServer(server.Address(), 0, net::EmptyPortRange, false, 30000, 10000, false);
    std::vector<std::string> messages;
    client->Set_OnMessage([&](net::TClientSide&, int32_t receiver, int32_t command, const std::string& data) {
        messages.push_back(std::to_string(receiver) + "/" + std::to_string(command) + "/" + data);
    });
    bool ended = false;
    client->Set_OnDisconnect([&](net::TClientSide&) { ended = true; });

    for (DWORD start = GetTickCount(); messages.empty() && GetTickCount() - start < 5000; Sleep(10))
        client->ProcessMessages();
    EXPECT_EQ(messages, std::vector<std::string>{"5/6/hi"});

    ClientOf(client).SendRequest(0, 1, "");
    for (DWORD start = GetTickCount(); !ended && GetTickCount() - start < 5000; Sleep(10)) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    EXPECT_TRUE(ended);
}

// A message handler that fails while the caller pumps its own messages: the next
// ProcessMessages raises the failure, once; the messages after it are delivered.
TEST(ConnectToServer, AHandlersFailureUnderTheCallersLoopComesFromProcessMessages) {
    standin::StandInServer server;
    server.OnAccept().Message(1, 0, "a").Message(2, 0, "b");
    rtl::ComPtr<IOrvellaClient> client =
        ConnectToServer(server.Address(), 0, net::EmptyPortRange, false, 30000, 10000, false);
    std::vector<int32_t> delivered;
    client->Set_OnMessage([&](net::TClientSide&, int32_t receiver, int32_t, const std::string&) {
        delivered.push_back(receiver);
        if (receiver == 1) throw rtl::Exception("handler failed");
    });
    EXPECT_TRUE(GetMessageLoopUntil([&] { return delivered.size() == 2; }, 5000));
    EXPECT_EQ(delivered, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { client->ProcessMessages(); }), "handler failed");
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { client->ProcessMessages(); }), "(no error)");
}

// The service listens a second after its start was accepted: the one attempt
// right after the start would fail.
TEST_F(ServerServiceTest, ConnectToServerStartsTheServiceAndConnectsOnceItListens) {
    int port = FreeLoopbackPort();
    StandInService service(port, 1000);
    ASSERT_TRUE(service.Installed());

    rtl::ComPtr<IOrvellaClient> client =
        ConnectToServer("", port, net::EmptyPortRange, false, 30000, 10000, true);
    ASSERT_TRUE(client);
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(Echoes(ClientOf(client)));
}

TEST_F(ServerServiceTest, ConnectToServerWithoutAutoStartRaisesTheFirstErrorAndStartsNothing) {
    int port = FreeLoopbackPort();
    StandInService service(port);
    ASSERT_TRUE(service.Installed());

    EXPECT_EQ(CodeOf<net::EWSA>([&] { ConnectToServer("", port, net::EmptyPortRange, false, 30000, 10000, false); }),
              WSAECONNREFUSED);
    Sleep(200);
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(ServerServiceTest, ConnectToServerStartsNothingForAnAddressThatIsNotLocal) {
    int port = FreeLoopbackPort();
    StandInService service(port);
    ASSERT_TRUE(service.Installed());
    const std::string addresses[] = {"localhost:" + std::to_string(port), "LOCALHOST", " 127.0.0.1"};
    for (const std::string& address : addresses) {
        EXPECT_THROW(ConnectToServer(address, port, net::EmptyPortRange, false, 30000, 10000, true), rtl::Exception)
            << '"' << address << '"';
        Sleep(200);
        EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED)) << '"' << address << '"';
    }
}

TEST_F(ServerServiceTest, ConnectToServerStartsTheProgramWhenThereIsNoService) {
    StandInProgramCleanup cleanup;
    RemoveServerService();
    int port = FreeLoopbackPort();
    ScopedEnvironment env(StandInPortVariable, std::to_string(port));

    rtl::ComPtr<IOrvellaClient> client =
        ConnectToServer("", port, net::EmptyPortRange, false, 30000, 10000, true);
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(ClientOf(client)));
    client.reset();
    EXPECT_TRUE(StopStandInProgram(port));
}

// A start was made but nothing ever listens on the port: the retries end after
// the bounded wait with the last failure.
TEST_F(ServerServiceTest, ConnectToServerGivesUpAfterTheBoundedWaitWithTheLastError) {
    StandInProgramCleanup cleanup;
    RemoveServerService();
    int port = FreeLoopbackPort();
    int otherPort = FreeLoopbackPort();
    ASSERT_NE(port, otherPort);
    ScopedEnvironment env(StandInPortVariable, std::to_string(otherPort));

    DWORD start = GetTickCount();
    EXPECT_EQ(CodeOf<net::EWSA>([&] { ConnectToServer("", port, net::EmptyPortRange, false, 30000, 10000, true); }),
              WSAECONNREFUSED);
    EXPECT_GE(GetTickCount() - start, ServerStartConnectWaitMs);
    EXPECT_TRUE(StopStandInProgram(otherPort));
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
    int port = FreeLoopbackPort();
    ASSERT_EQ(CodeOf<net::EWSA>([&] { ConnectToServer("", port, net::EmptyPortRange, false, 30000, 10000, true); }),
              WSAECONNREFUSED);
    MarkChecked();
}

TEST_F(ServerServiceTest, WithoutTheProgramBesideTheHostAndWithoutServiceNothingStartsAndTheFirstErrorIsRaised) {
    RemoveServerService();
    AloneHost host;
    ASSERT_TRUE(host.Ok());
    EXPECT_EQ(host.Run("AloneHost.NoProgramAndNoServiceStartNothing"), 0);
    EXPECT_NE(GetFileAttributesA(host.Marker().c_str()), INVALID_FILE_ATTRIBUTES) << "the check did not run";
}

}  // namespace
