#include "admin/OrvellaServerAdminControls.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "net/SimpleOrb.h"
#include "net/WsaUtils.h"
#include "support/LocalInstall.h"
#include "support/StandInProgram.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"
#include "AdminTests.h"

using admin::TOrvellaServerAdminControl;
using admin_tests::CallsOf;
using admin_tests::PasswordAttr;
using admin_tests::PortAttr;
using admin_tests::ServerConfig;
using standin::JournalEntry;
using namespace testing_support;

namespace {

net::TClientSide& ClientOf(const rtl::ComPtr<server_access::IOrvellaClient>& client) {
    return *static_cast<server_access::TOrvellaClient*>(client.get());
}

// A request on the connection comes back from the stand-in as its echo. The
// stand-in accepts connections in turn: once one is answered, it has accepted
// every connection made before, and its count of them is final.
bool Echoes(const rtl::ComPtr<server_access::IOrvellaClient>& client) {
    if (!client) return false;
    rtl::ComPtr<net::IResponseReader> reader = ClientOf(client).SendRequest(0, 3, "ping");
    std::string data;
    return reader->ReadNext(data) && data == "ping" && !reader->ReadNext(data);
}

// Dispatches this thread's window messages until a connection's end has been
// handled; false when none came within 10 s.
bool PumpUntilConnectionClosed() {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(10)) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
            if (msg.message == net::WM_CONNECTIONCLOSED) return true;
        }
    }
    return false;
}

// A local installation of the test's own: the install key names a fresh folder,
// which holds what the test puts there.
class ServerAdminControl : public testing::Test {
protected:
    void Install(std::initializer_list<const char*> programs = {}) {
        install.WriteKey(folder.Path());
        for (const char* name : programs) WriteFileBytes(folder.File(name), "");
    }
    void WriteConfig(const std::string& text) { WriteFileBytes(folder.File("OrvellaServer.cfg"), text); }
    // Installed with the server program and a configuration naming port.
    void InstallServerOn(int port, const std::string& more = "") {
        Install({"OrvellaServer.exe"});
        WriteConfig(ServerConfig(PortAttr(port) + " " + more));
    }

    LocalInstall install;
    TempFolder folder;
};

// Tests that also ask the service control manager about the server's service.
class ServerAdminControlWithService : public ServerAdminControl {
protected:
    ServerServiceLock serviceLock;
};

// ---- local information ---------------------------------------------------------

TEST(ServerAdminControlLocalInfo, ComesFromTheInstallKeyTheProgramsAndTheConfiguration) {
    enum Key { NoKey, EmptyKey, FolderKey };
    struct Case {
        const char* what;
        Key key;
        std::vector<const char*> programs;
        const char* config;        // in the install folder; nullptr: none
        const char* commonConfig;  // in all users' application data; nullptr: none
        int32_t port;              // after creation
        int32_t portAfterSetPort;  // after SetPort(4321) and the reload it causes
        bool rootFolder;           // the install folder, else empty
        bool installed;
        const char* password;
    };
    const std::string stored = ServerConfig(PortAttr(5123) + " " + PasswordAttr("Пароль1"));
    const std::string noPort = ServerConfig(PasswordAttr("Пароль1"));
    const std::string badPassword = ServerConfig(PortAttr(5125) + " admin-password=\"" +
                                                 ScrambledHex("abc", 3, 256, true) + "\"");
    const std::string common = ServerConfig(PortAttr(5127) + " " + PasswordAttr("Общий"));
    const std::string noRoot = std::string(ConfigDeclaration) + "<!-- nothing -->";
    const Case cases[] = {
        {"no key", NoKey, {}, nullptr, nullptr, 3060, 4321, false, false, ""},
        {"a key without RootFolder", EmptyKey, {"OrvellaServer.exe"}, nullptr, nullptr, 3060, 4321, false, false, ""},
        {"OrvellaSrv.exe only", FolderKey, {"OrvellaSrv.exe"}, nullptr, nullptr, 3060, 4321, true, true, ""},
        {"the program and a configuration", FolderKey, {"OrvellaServer.exe"}, stored.c_str(), nullptr, 5123, 5123,
         true, true, "Пароль1"},
        {"a configuration but no program", FolderKey, {}, stored.c_str(), nullptr, 5123, 5123, true, false,
         "Пароль1"},
        // A file without a document element reads as the empty root "config", as a missing file does.
        {"a configuration without a root element", FolderKey, {"OrvellaSrv.exe"}, noRoot.c_str(), nullptr, 3060,
         3060, true, true, ""},
        {"a configuration without port", FolderKey, {"OrvellaSrv.exe"}, noPort.c_str(), nullptr, 3060, 3060, true,
         true, "Пароль1"},
        {"a malformed password block", FolderKey, {"OrvellaSrv.exe"}, badPassword.c_str(), nullptr, 5125, 5125, true,
         true, ""},
        {"a configuration that does not parse", FolderKey, {"OrvellaSrv.exe"}, "<config port=\"5126\"", nullptr, 3060,
         4321, true, true, ""},
        {"no key, all users' configuration", NoKey, {}, nullptr, common.c_str(), 5127, 5127, false, false, "Общий"},
        {"the folder's configuration before all users'", FolderKey, {}, stored.c_str(), common.c_str(), 5123, 5123,
         true, false, "Пароль1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalInstall install;
        TempFolder folder;
        if (c.key == EmptyKey) install.WriteEmptyKey();
        if (c.key == FolderKey) install.WriteKey(folder.Path());
        for (const char* name : c.programs) WriteFileBytes(folder.File(name), "");
        if (c.config) WriteFileBytes(folder.File("OrvellaServer.cfg"), c.config);
        if (c.commonConfig) install.WriteCommonConfig(c.commonConfig);

        TOrvellaServerAdminControl control;
        EXPECT_TRUE(control.LocalInfoLoaded());
        EXPECT_EQ(control.ServerName(), "");
        EXPECT_EQ(control.Port(), c.port);
        EXPECT_EQ(control.GetRootFolder(), c.rootFolder ? folder.Path() : "");
        EXPECT_EQ(control.GetServerInstalled(), c.installed);
        EXPECT_EQ(control.GetAdminPassword(), c.password);

        control.SetPort(4321);
        EXPECT_FALSE(control.LocalInfoLoaded());
        EXPECT_EQ(control.Port(), 4321);
        EXPECT_EQ(control.GetAdminPassword(), c.password);
        EXPECT_TRUE(control.LocalInfoLoaded());
        EXPECT_EQ(control.Port(), c.portAfterSetPort);
        EXPECT_EQ(control.GetRootFolder(), c.rootFolder ? folder.Path() : "");
        EXPECT_EQ(control.GetServerInstalled(), c.installed);
    }
}

// A name that is not the local server reads nothing of the local installation
// and keeps the port it has; a connection goes to the name's own port.
TEST_F(ServerAdminControl, OnlyTheLocalServerReadsTheLocalInstallation) {
    standin::StandInServer local, other;
    Install();
    WriteConfig(ServerConfig(PortAttr(local.Port()) + " " + PasswordAttr("Пароль1")));
    const std::string loopbackWithPort = "127.0.0.1:" + std::to_string(other.Port());
    struct Case {
        std::string name;
        bool local;
        bool connect;  // only loopback addresses are tried
    } cases[] = {
        {"", true, true},           {"LOCALHOST", true, false},          {"127.0.0.1", true, true},
        {" localhost", false, false}, {"localhost ", false, false},    {"local-host", false, false},
        {"127.0.0.l", false, false},  {loopbackWithPort, false, true},
    };
    int localAccepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE('"' + c.name + '"');
        TOrvellaServerAdminControl control;
        control.SetServerName(c.name);
        EXPECT_EQ(control.ServerName(), c.name);
        EXPECT_EQ(control.IsLocalServer(), c.local);
        EXPECT_EQ(control.GetRootFolder(), c.local ? folder.Path() : "");
        EXPECT_EQ(control.GetAdminPassword(), c.local ? "Пароль1" : "");
        EXPECT_EQ(control.Port(), local.Port());  // read when the control was made, kept for a remote name
        if (!c.connect) continue;
        EXPECT_TRUE(control.GetActive());
        EXPECT_TRUE(Echoes(control.GetClient()));
        if (c.local) ++localAccepted;
        EXPECT_EQ(local.Accepted(), localAccepted);
        EXPECT_EQ(other.Accepted(), c.local ? 0 : 1);
    }
}

// ---- name, port and the connection --------------------------------------------

TEST_F(ServerAdminControl, ASameNameOrPortKeepsTheConnectionAnotherDropsItAndReloads) {
    standin::StandInServer server;
    Install();
    WriteConfig(ServerConfig(PortAttr(server.Port())));
    TOrvellaServerAdminControl control;
    ASSERT_EQ(control.Port(), server.Port());

    // The configuration's port wins over one set before the reload.
    control.SetPort(1);
    EXPECT_EQ(control.Port(), 1);
    EXPECT_TRUE(control.GetActive());
    EXPECT_EQ(control.Port(), server.Port());
    EXPECT_TRUE(Echoes(control.GetClient()));
    EXPECT_EQ(server.Accepted(), 1);

    control.SetPort(server.Port());
    control.SetServerName("");
    EXPECT_TRUE(control.LocalInfoLoaded());
    EXPECT_TRUE(control.GetActive());
    EXPECT_TRUE(Echoes(control.GetClient()));
    EXPECT_EQ(server.Accepted(), 1);

    control.SetServerName("127.0.0.1");
    EXPECT_FALSE(control.LocalInfoLoaded());
    EXPECT_TRUE(server.WaitForClosed(1, 10000));
    EXPECT_TRUE(control.GetActive());
    EXPECT_TRUE(Echoes(control.GetClient()));
    EXPECT_EQ(server.Accepted(), 2);

    control.SetPort(1);
    EXPECT_TRUE(server.WaitForClosed(2, 10000));
    EXPECT_TRUE(control.GetActive());
    EXPECT_EQ(control.Port(), server.Port());
    EXPECT_TRUE(Echoes(control.GetClient()));
    EXPECT_EQ(server.Accepted(), 3);

    control.ResetConnection();
    EXPECT_TRUE(server.WaitForClosed(3, 10000));
    EXPECT_FALSE(control.LocalInfoLoaded());
    EXPECT_EQ(control.GetRootFolder(), folder.Path());
}

// ---- activity --------------------------------------------------------------------

TEST_F(ServerAdminControlWithService, ActivityComesFromTheServiceWhenItAnswersElseFromAConnection) {
    enum Service { NoService, Stopped, Running };
    struct Case {
        const char* what;
        Service service;
        bool listening;  // the stand-in listens on the configuration's port
        bool active;
        int accepted;
    } cases[] = {
        {"the service runs: no connection is made", Running, true, true, 0},
        {"the service is stopped while the server runs as a program", Stopped, true, false, 0},
        {"no service, the server answers", NoService, true, true, 1},
        {"no service, nothing listens", NoService, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin::StandInServer server;
        InstallServerOn(c.listening ? server.Port() : FreeLoopbackPort());
        std::optional<StandInService> service;
        RemoveServerService();
        if (c.service != NoService) {
            service.emplace(FreeLoopbackPort());
            ASSERT_TRUE(service->Installed());
        }
        if (c.service == Running) {
            ASSERT_EQ(service->Start(), 0u);
            ASSERT_TRUE(service->WaitState(SERVICE_RUNNING, 10000));
        }

        {
            TOrvellaServerAdminControl control;
            EXPECT_EQ(control.GetActive(), c.active);
        }
        if (!c.listening) continue;
        // One connection of our own after the control's counts them all.
        EXPECT_TRUE(EchoesARequest(server.Port()));
        EXPECT_EQ(server.Accepted(), c.accepted + 1);

        // A connection, once there, answers whatever the service says.
        TOrvellaServerAdminControl control;
        EXPECT_TRUE(Echoes(control.GetClient()));
        EXPECT_TRUE(control.GetActive());
    }
}

TEST_F(ServerAdminControlWithService, TheServiceIsAskedForItsState) {
    struct Case {
        const char* what;
        std::optional<bool> running;  // none: no service
    } cases[] = {{"no service", std::nullopt}, {"stopped", false}, {"running", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<StandInService> service;
        RemoveServerService();
        if (c.running) {
            service.emplace(FreeLoopbackPort());
            ASSERT_TRUE(service->Installed());
        }
        if (c.running == true) {
            ASSERT_EQ(service->Start(), 0u);
            ASSERT_TRUE(service->WaitState(SERVICE_RUNNING, 10000));
        }
        for (bool (*query)(bool&) : {&admin::QueryServerService, &admin::QueryServerRunning}) {
            bool running = !c.running.value_or(false);  // neither answer left in place by chance
            EXPECT_EQ(query(running), c.running.has_value());
            if (c.running) {
                EXPECT_EQ(running, *c.running);
            } else {
                EXPECT_TRUE(running);  // left alone
            }
        }
    }
}

TEST_F(ServerAdminControlWithService, SetActiveStartsTheStoppedServiceAndConnects) {
    const int port = FreeLoopbackPort();
    InstallServerOn(port);
    StandInService service(port);
    ASSERT_TRUE(service.Installed());

    TOrvellaServerAdminControl control;
    ASSERT_FALSE(control.GetActive());
    control.SetActive(true);
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(control.GetActive());
    EXPECT_TRUE(Echoes(control.GetClient()));
}

TEST_F(ServerAdminControlWithService, SetActiveWithoutServiceStartsTheProgramBesideTheHost) {
    StandInProgramCleanup cleanup;
    RemoveServerService();
    const int port = FreeLoopbackPort();
    ScopedEnvironment env(StandInPortVariable, std::to_string(port));
    InstallServerOn(port);
    {
        TOrvellaServerAdminControl control;
        ASSERT_FALSE(control.GetActive());
        control.SetActive(true);
        EXPECT_TRUE(control.GetActive());
        EXPECT_TRUE(Echoes(control.GetClient()));
    }
    EXPECT_TRUE(StopStandInProgram(port));
}

TEST_F(ServerAdminControl, SetActiveOnAnActiveServerConnectsNoMoreAndCannotStopIt) {
    standin::StandInServer server;
    Install();
    WriteConfig(ServerConfig(PortAttr(server.Port())));
    TOrvellaServerAdminControl control;
    control.SetActive(true);
    EXPECT_TRUE(Echoes(control.GetClient()));
    EXPECT_EQ(server.Accepted(), 1);
    control.SetActive(true);
    EXPECT_TRUE(Echoes(control.GetClient()));
    EXPECT_EQ(server.Accepted(), 1);

    const std::string text = MessageOf<rtl::EAssertionFailed>([&] { control.SetActive(false); });
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(Not implement \(OrvellaServerAdminControls\.cpp, line \d+\))")))
        << text;
    EXPECT_TRUE(control.GetActive());
    EXPECT_TRUE(Echoes(control.GetClient()));
    EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(ServerAdminControl, SetActiveFalseOnAnInactiveServerDoesNothing) {
    Install();
    WriteConfig(ServerConfig(PortAttr(FreeLoopbackPort())));
    TOrvellaServerAdminControl control;
    control.SetActive(false);
    EXPECT_FALSE(control.GetActive());
}

// A server that is not local is never started: the connection's failure goes on.
TEST_F(ServerAdminControl, SetActiveRaisesTheConnectionsFailure) {
    TOrvellaServerAdminControl control;
    control.SetServerName("127.0.0.1:" + std::to_string(FreeLoopbackPort()));
    EXPECT_EQ(CodeOf<net::EWSA>([&] { control.SetActive(true); }), WSAECONNREFUSED);
    EXPECT_FALSE(control.GetActive());
}

// ---- the server's interfaces ------------------------------------------------------

TEST_F(ServerAdminControl, OpenAdminSendsTheCallersPasswordOnlyWhenTheServerAsksForOne) {
    struct Case {
        bool required;
        const char* given;
        const char* sent;
    } cases[] = {{true, "Пароль2", "Пароль2"}, {true, "", ""}, {false, "Пароль2", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.given) + (c.required ? ", required" : ", not required"));
        standin::StandInServer server;
        server.AddObject("OrvellaServer", 1);
        server.OnCommand(1, 7).Data(std::string(1, c.required ? '\1' : '\0')).End();
        server.OnCommand(1, 6).Data(standin::ByteWriter().I32(2).Str()).End();
        InstallServerOn(server.Port(), PasswordAttr("Пароль1"));  // the stored one is not sent

        TOrvellaServerAdminControl control;
        control.OpenAdmin(c.given);
        ASSERT_EQ(CallsOf(server, 1, 7).size(), 1u);
        std::vector<JournalEntry> getAdmin = CallsOf(server, 1, 6);
        ASSERT_EQ(getAdmin.size(), 1u);
        EXPECT_EQ(getAdmin[0].payload, c.sent);

        // The administration interface is the object the server handed out.
        control.GetServerAdmin()->UnRegisterDb("db1");
        std::vector<JournalEntry> unregister = CallsOf(server, 2, 2);
        ASSERT_EQ(unregister.size(), 1u);
        EXPECT_EQ(unregister[0].payload, "db1");
    }
}

TEST_F(ServerAdminControl, ARefusedPasswordLeavesNoAdminMode) {
    standin::StandInServer server;
    server.AddObject("OrvellaServer", 1);
    server.OnCommand(1, 7).Data(std::string(1, '\1')).End();
    server.OnCommand(1, 6).Error("wrong password");
    InstallServerOn(server.Port());

    TOrvellaServerAdminControl control;
    const std::string text = MessageOf<net::ERemote>([&] { control.OpenAdmin("Секрет1"); });
    EXPECT_EQ(text, "Ошибка сервера:\r\nwrong password");
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { control.GetServerAdmin(); }),
              "Can't get OrvellaServerAdmin, no admin mode");
}

TEST_F(ServerAdminControl, WithoutConnectionOrAdminModeTheInterfacesAreRefused) {
    Install();
    WriteConfig(ServerConfig(PortAttr(FreeLoopbackPort())));
    TOrvellaServerAdminControl control;
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { control.GetServerAdmin(); }),
              "Can't get OrvellaServerAdmin, no admin mode");
    EXPECT_FALSE(control.GetClient());
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { control.GetServer(); }),
              "Ошибка подлючения к серверу данных Орвелла \"\"");
    const std::string remote = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    control.SetServerName(remote);
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { control.GetServer(); }),
              "Ошибка подлючения к серверу данных Орвелла \"" + remote + "\"");
}

TEST_F(ServerAdminControl, TheRootObjectIsAskedForOnceAndKept) {
    standin::StandInServer server;
    server.AddObject("OrvellaServer", 1);
    InstallServerOn(server.Port());
    TOrvellaServerAdminControl control;
    rtl::ComPtr<server_access::IOrvellaServer> first = control.GetServer();
    ASSERT_TRUE(first);
    EXPECT_EQ(control.GetServer().get(), first.get());
    int lookups = 0;
    for (const JournalEntry& e : server.Journal()) lookups += e.what == JournalEntry::Lookup;
    EXPECT_EQ(lookups, 1);
}

// ---- the server ends the connection ------------------------------------------------

// The notice runs inside the connection's own window procedure; the control lets
// the connection go only at its next operation.
TEST_F(ServerAdminControl, TheServersEndOfTheConnectionIsHandledAndTheNextQueryConnectsAgain) {
    for (bool holder : {false, true}) {
        SCOPED_TRACE(holder ? "a holder keeps the root object" : "only the control holds the connection");
        standin::StandInServer server;
        server.AddObject("OrvellaServer", 1);
        server.OnCommand(1, 1).Close();
        Install();
        WriteConfig(ServerConfig(PortAttr(server.Port())));

        TOrvellaServerAdminControl control;
        rtl::ComPtr<server_access::IOrvellaServer> held;
        if (holder) held = control.GetServer();
        // The connection's hidden window lives exactly as long as the connection.
        const HWND window = ClientOf(control.GetClient()).Window();
        EXPECT_THROW(control.GetServer()->Command1(), net::ESimpleNet);
        ASSERT_TRUE(PumpUntilConnectionClosed());
        EXPECT_TRUE(IsWindow(window)) << "the connection went inside its own notice";

        if (held) {
            EXPECT_THROW(held->Command1(), net::ESimpleOrb);
        }
        EXPECT_TRUE(control.GetActive());
        EXPECT_EQ(IsWindow(window) != FALSE, holder);
        rtl::ComPtr<server_access::IOrvellaServer> again = control.GetServer();  // answered: accepted
        EXPECT_EQ(server.Accepted(), 2);
        EXPECT_NE(again.get(), held.get());
        if (held) {
            EXPECT_THROW(held->Command1(), net::ESimpleOrb);
            held.reset();
            EXPECT_FALSE(IsWindow(window));
        }
    }
}

// A connection the control has let go, kept alive by a holder of its root
// object, ends later: its notice no longer reaches the control, whose own
// connection (to another server here) stays.
TEST_F(ServerAdminControl, TheEndOfAConnectionLetGoDoesNotReachTheControl) {
    standin::StandInServer first, second;
    first.AddObject("OrvellaServer", 1);
    first.OnCommand(1, 1).Close();
    Install();
    WriteConfig(ServerConfig(PortAttr(first.Port())));

    rtl::ComPtr<server_access::IOrvellaServer> held;
    {
        TOrvellaServerAdminControl control;
        held = control.GetServer();
        control.SetServerName("127.0.0.1:" + std::to_string(second.Port()));
        ASSERT_TRUE(control.GetActive());
        EXPECT_THROW(held->Command1(), net::ESimpleNet);
        ASSERT_TRUE(PumpUntilConnectionClosed());
        EXPECT_TRUE(control.GetActive());
        EXPECT_TRUE(Echoes(control.GetClient()));
        EXPECT_EQ(second.Accepted(), 1);
    }
    // The same once the control is gone.
    auto control = std::make_unique<TOrvellaServerAdminControl>();
    held = control->GetServer();
    control.reset();
    EXPECT_THROW(held->Command1(), net::ESimpleNet);
    ASSERT_TRUE(PumpUntilConnectionClosed());
}

}  // namespace
