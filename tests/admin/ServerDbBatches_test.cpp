#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AdminTests.h"
#include "admin/OrvellaDbRegistrators.h"
#include "net/SimpleNet.h"
#include "rtl/Exceptions.h"
#include "support/LocalInstall.h"
#include "support/OdbcTest.h"
#include "support/StandInProgram.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace {

using admin::TDbRegistrator;
using admin_tests::InstallLocalServer;
using admin_tests::kAdminPassword;
using admin_tests::PasswordAttr;
using admin_tests::PortAttr;
using admin_tests::ServeModel;
using admin_tests::ServerConfig;
using standin::RegisteredDb;
using namespace testing_support;

const std::string kLocation = "<DB PATH=\"C:\\Данные\">";

// A "RegisterDb" element with one spatial parameter; attrs name its server,
// port, password and caption.
std::string Element(const std::string& attrs) {
    return "<RegisterDb " + attrs + "><SpatialData><Param Name=\"PATH\">C:\\Данные</Param></SpatialData></RegisterDb>";
}
std::string ServerAttr(const standin::StandInServer& server) { return "Server=\"" + server.Address() + "\""; }
std::string Password(const std::string& password = kAdminPassword) { return "AdminPassword=\"" + password + "\""; }

// The captions of the databases a stand-in holds, in registration order.
std::vector<std::string> Captions(const standin::StandInServer& server) {
    std::vector<std::string> captions;
    for (const RegisteredDb& db : server.Administration().databases) captions.push_back(db.caption);
    return captions;
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST(ServerDbBatches, ElementsOfOneServerAndPortShareAConnection) {
    struct Case {
        const char* what;
        std::vector<std::string> targets;  // per element: "A", "B", or "A:port" (A's address, another Port)
        int acceptedA, acceptedB;
    };
    const Case cases[] = {
        {"two elements, one server", {"A", "A"}, 1, 0},
        {"another port: a new connection", {"A", "A:port", "A:port"}, 2, 0},
        {"another server between", {"A", "B", "A"}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin::StandInServer a, b;
        ServeModel(a);
        ServeModel(b);
        std::string request = "<Request>";
        std::vector<std::string> onA, onB;
        for (size_t i = 0; i < c.targets.size(); ++i) {
            const std::string caption = "База " + std::to_string(i);
            const std::string& target = c.targets[i];
            request += Element(ServerAttr(target == "B" ? b : a) + (target == "A:port" ? " Port=\"3061\" " : " ") +
                               Password() + " Caption=\"" + caption + "\"");
            (target == "B" ? onB : onA).push_back(caption);
        }
        TDbRegistrator::RegisterLocalServerDbs(request + "</Request>", "");
        EXPECT_EQ(onA, Captions(a));
        EXPECT_EQ(onB, Captions(b));
        EXPECT_EQ(c.acceptedA, a.Accepted());
        EXPECT_EQ(c.acceptedB, b.Accepted());
    }
}

// The local installation points at a stand-in (installed, no service), so the
// generator changes of a batch reach it. Removals delete data sources by ID: the
// ODBC keys are held too.
class LocalServerBatch : public OdbcTest {
protected:
    void SetUp() override {
        OdbcTest::SetUp();
        RemoveServerService();
        ServeModel(local);
        InstallLocalServer(install, folder, ServerConfig(PortAttr(local.Port()) + " " + PasswordAttr(kAdminPassword)));
    }

    LocalInstall install;
    ServerServiceLock serviceLock;
    TempFolder folder;
    standin::StandInServer local;
};

TEST_F(LocalServerBatch, TheFirstFailureEndsTheBatchAndWhatWasDoneStays) {
    const std::string request = "<R>" + Element(ServerAttr(local) + " " + Password() + " Caption=\"one\"") +
                                Element(ServerAttr(local) + " " + Password("Другой1") + " Caption=\"two\"") +
                                Element(ServerAttr(local) + " " + Password() + " Caption=\"three\"") +
                                "<ChangeDbGenerator ID=\"DB1\"/></R>";
    EXPECT_EQ("Ошибка сервера:\r\nWrong administrator password",
              MessageOf<net::ERemote>([&] { TDbRegistrator::RegisterLocalServerDbs(request, ""); }));
    EXPECT_EQ(std::vector<std::string>{"one"}, Captions(local));
    const std::vector<std::string> journal = local.MethodJournal();
    EXPECT_EQ(2, Count(journal, "IOrvellaServer.GetAdmin"));
    EXPECT_EQ(1, Count(journal, "IOrvellaServerAdmin.RegisterDb"));
    EXPECT_TRUE(local.Administration().generatorChanges.empty());
}

TEST_F(LocalServerBatch, GeneratorsGoToTheLocalServerWhateverActiveSays) {
    const std::string request = "<R>" + Element(Password() + " Caption=\"local\"") +
                                "<ChangeDbGenerator ID=\"G1\" Active=\"0\"/><ChangeDbGenerator ID=\"G2\"/>"
                                "<Group><ChangeDbGenerator ID=\"nested\"/></Group>"
                                "<ChangeDbGenerator ID=\"G3\" Active=\"false\"/></R>";
    TDbRegistrator::RegisterLocalServerDbs(request, "");
    EXPECT_EQ(std::vector<std::string>{"local"}, Captions(local));
    EXPECT_EQ((std::vector<std::string>{"G1", "G2", "G3"}), local.Administration().generatorChanges);
    // The element's connection served the generators too.
    EXPECT_EQ(1, local.Accepted());

    // Without "RegisterDb" elements as well; a failure names the identifier read last.
    EXPECT_EQ("Can't change generator for base \"G4\"\r\nError: Не задан атрибут \"ID\"",
              MessageOf<rtl::Exception>([] {
                  TDbRegistrator::RegisterLocalServerDbs("<R><ChangeDbGenerator ID=\"G4\"/><ChangeDbGenerator/></R>",
                                                         "");
              }));
    EXPECT_EQ((std::vector<std::string>{"G1", "G2", "G3", "G4"}), local.Administration().generatorChanges);
}

TEST_F(LocalServerBatch, WithoutAnInstalledServerNoGeneratorIsSent) {
    install.RemoveKey();
    install.WriteCommonConfig(ServerConfig(PortAttr(local.Port())));
    TDbRegistrator::RegisterLocalServerDbs("<R><ChangeDbGenerator ID=\"G1\"/></R>", "");
    EXPECT_EQ(0, local.Accepted());
}

TEST_F(LocalServerBatch, UnRegisterLocalServerDbsRemovesOnLineAndOffLine) {
    standin::StandInServer remote;
    ServeModel(remote);
    remote.AddDatabase({"DB5", "<DB A=\"5\">", "five"});
    remote.AddDatabase({"DB6", "<DB A=\"6\">", "six"});
    TDbRegistrator::UnRegisterLocalServerDbs(
        "<R><UnRegisterDb ID=\"DB5\" " + ServerAttr(remote) + " " + Password() + "/><UnRegisterDb ID=\"DB6\" " +
            ServerAttr(remote) + " " + Password() + " Active=\"0\"/></R>",
        "");
    EXPECT_EQ(std::vector<std::string>{"six"}, Captions(remote));

    // The local server stopped: its entries go from the configuration file, with
    // the stored password only.
    const std::string entries = "<startup id=\"db1\" caption=\"one\"><![CDATA[<DB A=\"1\">]]></startup>"
                                "<startup id=\"db2\" caption=\"two\"><![CDATA[<DB A=\"2\">]]></startup>";
    const std::string config = std::string(ConfigDeclaration) + "<config " + PortAttr(FreeLoopbackPort()) +
                               " " + PasswordAttr(kAdminPassword) + ">" + entries + "<![CDATA[]]></config>";
    WriteFileBytes(folder.File("OrvellaServer.cfg"), config);
    EXPECT_EQ("Ошибка администрирования сервера данных: неверно задан пароль", MessageOf<rtl::Exception>([&] {
                  TDbRegistrator::UnRegisterLocalServerDbs("<R><UnRegisterDb ID=\"db1\"/></R>", "");
              }));
    EXPECT_EQ(config, ReadFileBytes(folder.File("OrvellaServer.cfg")));
    TDbRegistrator::UnRegisterLocalServerDbs("<R><UnRegisterDb ID=\"db1\" " + Password() + "/></R>", "");
    std::string expected = config;
    expected.erase(expected.find("<startup id=\"db1\""), entries.find("<startup id=\"db2\""));
    EXPECT_EQ(expected, ReadFileBytes(folder.File("OrvellaServer.cfg")));
}

TEST(ServerDbBatchesChangeDbIDs, DefaultsComeFromTheDocumentAndAChildsServerAndPortCarryOver) {
    LocalInstall install;  // "127.0.0.1" is the local server: nothing of an installation may count
    struct Case {
        const char* what;
        std::string document;  // %A% and %B%: the stand-ins' addresses, %PA% and %PB% their ports
        std::vector<std::string> onA, onB;
        std::string message;  // empty: none
    };
    const Case cases[] = {
        {"by address",
         "<R Server=\"%A%\" AdminPassword=\"%PW%\"><ChangeDbGenerator ID=\"1\"/>"
         "<ChangeDbGenerator ID=\"2\" Server=\"%B%\"/><ChangeDbGenerator ID=\"3\"/></R>",
         {"1"}, {"2", "3"}, ""},
        {"by port",
         "<R Server=\"127.0.0.1\" Port=\"%PA%\" AdminPassword=\"%PW%\"><ChangeDbGenerator ID=\"1\"/>"
         "<ChangeDbGenerator ID=\"2\" Port=\"%PB%\"/><ChangeDbGenerator ID=\"3\"/></R>",
         {"1"}, {"2", "3"}, ""},
        {"a child's password is its own alone",
         "<R Server=\"%A%\" AdminPassword=\"wrong\"><ChangeDbGenerator ID=\"1\" AdminPassword=\"%PW%\"/>"
         "<ChangeDbGenerator ID=\"2\"/></R>",
         {"1"}, {}, "Ошибка сервера:\r\nWrong administrator password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin::StandInServer a, b;
        ServeModel(a);
        ServeModel(b);
        const std::string params = "A=" + a.Address() + ";B=" + b.Address() + ";PA=" + std::to_string(a.Port()) +
                                   ";PB=" + std::to_string(b.Port()) + ";PW=" + kAdminPassword;
        EXPECT_EQ(c.message.empty() ? "(no error)" : c.message,
                  MessageOf<rtl::Exception>([&] { TDbRegistrator::ChangeDbIDs(c.document, params); }));
        EXPECT_EQ(c.onA, a.Administration().generatorChanges);
        EXPECT_EQ(c.onB, b.Administration().generatorChanges);
    }
}

// The local server installed as a stopped service: a batch starts it only when
// it has a generator to change.
TEST(ServerDbBatchesWithService, TheStoppedServiceIsStartedOnlyForGenerators) {
    LocalInstall install;
    ServerServiceLock serviceLock;
    TempFolder folder;
    const int port = FreeLoopbackPort();
    InstallLocalServer(install, folder, ServerConfig(PortAttr(port)));
    StandInOptions options;
    options.stateFile = folder.File("state.txt");
    StandInService service(port, options);
    ASSERT_TRUE(service.Installed());
    standin::StandInServer remote;
    ServeModel(remote);
    const std::string element = Element(ServerAttr(remote) + " " + Password() + " Caption=\"remote\"");

    TDbRegistrator::RegisterLocalServerDbs("<R>" + element + "</R>", "");
    EXPECT_EQ(std::vector<std::string>{"remote"}, Captions(remote));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), service.State());

    TDbRegistrator::RegisterLocalServerDbs("<R>" + element + "<ChangeDbGenerator ID=\"G1\"/></R>", "");
    EXPECT_EQ((std::vector<std::string>{"remote", "remote"}), Captions(remote));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), service.State());
    EXPECT_EQ(std::vector<std::string>{"G1"}, standin::ParseState(ReadFileBytes(options.stateFile)).generatorChanges);
}

}  // namespace
