// The six actions as a program outside the library calls them: a failure is one
// structured exception whose argument is the text GetLastErrorException then
// returns; the work each does, end to end.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "OutsideCaller.h"
#include "support/LocalInstall.h"
#include "support/OdbcTest.h"
#include "support/StandInProgram.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

using namespace exports_testing;
using namespace testing_support;

namespace {

using Action = void(__stdcall*)(const char*, const char*);

constexpr const char* EmptyId = "Database ID is empty: data sources are looked up only by a non-empty ID";
constexpr const char* ClientNotFound = "Ошибка регистрации базы данных, не найден клиент ГИС Орвелла";

// What a call of an action did: whether it raised, and what.
struct Outcome {
    bool raised = false;
    StructuredException caught;
};

Outcome Call(const LoadedLibrary& library, const char* action, const char* first, const char* second) {
    Outcome outcome;
    const Action call = library.Get<Action>(action);
    if (!call) {
        ADD_FAILURE() << "no export " << action;
        return outcome;
    }
    outcome.raised = CatchStructured([&] { call(first, second); }, outcome.caught);
    return outcome;
}

// The action raised the library's one exception, its argument the last-error
// text, which holds text byte for byte.
void ExpectFailure(const LoadedLibrary& library, const Outcome& outcome, const std::string& text) {
    ASSERT_TRUE(outcome.raised);
    EXPECT_EQ(outcome.caught.code, FailureCode);
    EXPECT_EQ(outcome.caught.flags, static_cast<DWORD>(EXCEPTION_NONCONTINUABLE));
    ASSERT_EQ(outcome.caught.arguments.size(), 1u);
    const char* lastError = LastError(library);
    EXPECT_EQ(outcome.caught.Text(), lastError);
    ASSERT_NE(lastError, nullptr);
    EXPECT_EQ(std::string(lastError), text);
}

// An action's arguments and the text its failure is to raise.
struct FailureRow {
    const char* action;
    const char* first;
    const char* second;
    std::string text;
};

template <size_t N>
void ExpectFailures(const LoadedLibrary& library, const FailureRow (&rows)[N]) {
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(std::string(row.action) + " " + (row.first ? row.first : "(null)"));
        ExpectFailure(library, Call(library, row.action, row.first, row.second), row.text);
    }
}

void ExpectSuccess(const LoadedLibrary& library, const Outcome& outcome) {
    EXPECT_FALSE(outcome.raised) << outcome.caught.Text();
    const char* lastError = LastError(library);
    ASSERT_NE(lastError, nullptr);
    EXPECT_STREQ(lastError, "");
}

}  // namespace

// ---- failures --------------------------------------------------------------------------

// No server, no client: each action fails in its own words.
TEST(ActionFailures, EachRaisesItsTextAndGetLastErrorExceptionReturnsIt) {
    LocalInstall install;
    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    const FailureRow rows[] = {
        {"RegisterLocalServerDbs", "<Request>", "a=1",
         "Error: \"XML parse error: Start-end tags mismatch (line 1, column 9)\" on db registration\n\rRequest: "
         "<Request>\n\rParams: a=1"},
        {"UnRegisterLocalServerDbs", "<Request", "",
         "Error: \"XML parse error: Error parsing start element tag (line 1, column 8)\" on db unRegistration\n\r"
         "Request: <Request\n\rParams: "},
        {"UnRegisterLocalServerDb", "", "Пароль",
         std::string("Error: \"") + EmptyId + "\" on db unRegistration\n\rDbID: "},
        {"UnRegisterLocalServerDb", nullptr, nullptr,
         std::string("Error: \"") + EmptyId + "\" on db unRegistration\n\rDbID: "},
        {"RegisterClientDbs", "<Request><RegisterDb ID=\"Карта\"/></Request>", "x=1",
         std::string("Error: \"") + ClientNotFound +
             "\" on ClientDb Registration\n\rRequest: <Request><RegisterDb ID=\"Карта\"/></Request>\n\rParams: x=1"},
        // A request's errors come first, with or without the client.
        {"UnRegisterClientDbs", "<Request><UnRegisterDb/>", nullptr,
         "Error: \"XML parse error: Start-end tags mismatch (line 1, column 24)\" on ClientDb UnRegistration\n\r"
         "Request: <Request><UnRegisterDb/>\n\rParams: "},
        {"RegisterClientDbs", nullptr, nullptr,
         std::string("Error: \"") + ClientNotFound + "\" on ClientDb Registration\n\rRequest: \n\rParams: "},
    };
    ExpectFailures(library, rows);
}

// The client's own failures: a configuration that does not load.
TEST(ActionFailures, OfAnInstalledClient) {
    LocalInstall install;
    TempFolder folder;
    install.WriteKey(folder.Path());
    install.PutClientProgram(folder.Path());
    const std::string broken = std::string(ConfigDeclaration) + "<config><logon id=\"a\">";
    WriteFileBytes(folder.File("Orvella.cfg"), broken);
    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    const std::string inner =
        "Error: \"" + folder.File("Orvella.cfg") + ": XML parse error: Start-end tags mismatch (line 1, column 67)\"";
    const FailureRow rows[] = {
        {"SetClientLogon", "Карта", "Иван", inner + " on SetClientLogon\n\rDbID: Карта"},
        {"RegisterClientDbs", "<Request><RegisterDb ID=\"Карта\"/></Request>", "",
         inner + " on ClientDb Registration\n\rRequest: <Request><RegisterDb ID=\"Карта\"/></Request>\n\rParams: "},
        {"UnRegisterClientDbs", "<Request><UnRegisterDb ID=\"Карта\"/></Request>", "",
         inner + " on ClientDb UnRegistration\n\rRequest: <Request><UnRegisterDb ID=\"Карта\"/></Request>\n\rParams: "},
    };
    ExpectFailures(library, rows);
    EXPECT_EQ(ReadFileBytes(folder.File("Orvella.cfg")), broken);
}

TEST(ActionFailures, ASuccessAfterAFailureEmptiesTheText) {
    LocalInstall install;
    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    ASSERT_TRUE(Call(library, "RegisterLocalServerDbs", "<Request>", "").raised);
    ASSERT_STRNE(LastError(library), "");
    ExpectSuccess(library, Call(library, "RegisterLocalServerDbs", "<Request/>", ""));
}

// The run-time's own failure (memory refused while the arguments are copied) is
// not one of the library's: raised all the same, with the text left empty.
TEST(ActionFailures, AFailureNotOfTheLibrarysRaisesWithAnEmptyText) {
    LocalInstall install;
    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    ASSERT_TRUE(Call(library, "RegisterLocalServerDbs", "<Request>", "").raised);
    const std::string big(40000, 'x');
    Outcome outcome;
    {
        FailLibraryAllocations failing(library.Handle(), 32768);
        ASSERT_TRUE(failing.Armed());
        outcome = Call(library, "RegisterLocalServerDbs", big.c_str(), "");
    }
    ExpectFailure(library, outcome, "");
}

// ---- passwords in the failure's text ------------------------------------------------------

TEST(ActionFailures, ShowNoPassword) {
    LocalInstall install;  // no client: the client's registration fails before the request is read
    TempFolder folder;
    const std::string file = folder.File("request.xml");
    WriteFileBytes(file, "<Request><RegisterDb ID=\"a\" AdminPassword=\"%Ключ%\"/></Request>");
    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    const std::string clientFailure = std::string("Error: \"") + ClientNotFound + "\" on ClientDb Registration\n\r";
    struct Row {
        const char* what;
        const char* action;
        std::string request, params;
        std::string text;
        std::vector<std::string> secrets;
    };
    const Row rows[] = {
        {"names in any case, split at \";\"", "RegisterClientDbs", "<Request/>", "adminPASSWORD=s1;ID=a;Password=s2",
         clientFailure + "Request: <Request/>\n\rParams: adminPASSWORD=***;ID=a;Password=***", {"s1", "s2"}},
        {"split at CR LF, a placeholder of a password attribute", "RegisterClientDbs",
         "<Request AdminPassword=\"written\"><RegisterDb ID=\"%ID%\" AdminPassword=\"%pw%\"/></Request>",
         "PW=s1;s2\r\nID=a\r\nUserPassword=s3",
         clientFailure +
             "Request: <Request AdminPassword=\"***\"><RegisterDb ID=\"%ID%\" AdminPassword=\"%pw%\"/></Request>\n\r"
             "Params: PW=***\r\nID=a\r\nUserPassword=***",
         {"written", "s1", "s2", "s3"}},
        {"a request file names the placeholder", "RegisterClientDbs", file, "ключ=s1;ID=a",
         clientFailure + "Request: " + file + "\n\rParams: ключ=***;ID=a", {"s1"}},
        {"the server's registration", "RegisterLocalServerDbs", "<Request AdminPassword=\"s1\">", "password=s2",
         "Error: \"XML parse error: Start-end tags mismatch (line 1, column 28)\" on db registration\n\r"
         "Request: <Request AdminPassword=\"***\">\n\rParams: password=***",
         {"s1", "s2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ExpectFailure(library, Call(library, row.action, row.request.c_str(), row.params.c_str()), row.text);
        const std::string text = LastError(library);
        for (const std::string& secret : row.secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// ---- the work, end to end ---------------------------------------------------------------

namespace {

constexpr int32_t RootId = 1, AdminId = 2;
constexpr const char* Password = "Пароль";

// The local server running as the stand-in with its administration model, named
// by the installation's configuration (no program: it is not installed). The
// data sources removed with a database are the system's, so the ODBC lock is
// held, after the install and service locks.
class LocalServerRunning : public OdbcTest {
protected:
    void SetUp() override {
        RemoveServerService();
        OdbcTest::SetUp();
        server.ServeAdministration(RootId, AdminId);
        server.SetAdminPassword(Password);
        install.WriteKey(folder.Path());
        WriteFileBytes(folder.File("OrvellaServer.cfg"), ServerConfig(server.Port(), nullptr));
    }

    LocalInstall install;
    ServerServiceLock serviceLock;
    TempFolder folder;
    standin::StandInServer server;
};

class ServerActions : public LocalServerRunning {
protected:
    void SetUp() override {
        LocalServerRunning::SetUp();
        ASSERT_TRUE(library.Handle());
    }
    // The methods the server was asked for, without the connection's lookups.
    std::vector<std::string> Asked() const {
        std::vector<std::string> asked;
        for (const std::string& line : server.MethodJournal())
            if (line.rfind("IOrvellaServerAdmin.", 0) == 0) asked.push_back(line);
        return asked;
    }

    LoadedLibrary library;
};

}  // namespace

TEST_F(ServerActions, RegisterAndUnregisterOnLine) {
    const std::string request = "<Request><RegisterDb ID=\"%ID%\" Caption=\"Карты\" AdminPassword=\"%PW%\">"
                                "<SpatialData><Param Name=\"PATH\">C:\\Данные</Param></SpatialData>"
                                "</RegisterDb></Request>";
    const std::string params = std::string("ID=ignored\r\nPW=") + Password;
    ExpectSuccess(library, Call(library, "RegisterLocalServerDbs", request.c_str(), params.c_str()));
    const standin::AdminState registered = server.Administration();
    ASSERT_EQ(registered.databases.size(), 1u);
    EXPECT_EQ(registered.databases[0].caption, "Карты");
    const std::string id = registered.databases[0].id;

    const std::string removal = "<Request><UnRegisterDb ID=\"" + id + "\" AdminPassword=\"%PW%\"/></Request>";
    ExpectSuccess(library, Call(library, "UnRegisterLocalServerDbs", removal.c_str(), params.c_str()));
    EXPECT_TRUE(server.Administration().databases.empty());
    EXPECT_EQ(Asked(), (std::vector<std::string>{"IOrvellaServerAdmin.CheckDbLocation", "IOrvellaServerAdmin.RegisterDb",
                                                 "IOrvellaServerAdmin.UnRegisterDb"}));
}

TEST_F(ServerActions, UnRegisterOneDatabase) {
    server.AddDatabase({"DB7", "<DB PATH=\"C:\\x\">", "x"});
    server.AddDatabase({"DB8", "<DB PATH=\"C:\\y\">", "y"});
    const Outcome refused = Call(library, "UnRegisterLocalServerDb", "DB7", "Другой");
    ExpectFailure(library, refused,
                  "Error: \"Ошибка сервера:\r\nWrong administrator password\" on db unRegistration\n\rDbID: DB7");
    ExpectSuccess(library, Call(library, "UnRegisterLocalServerDb", "DB7", Password));
    ASSERT_EQ(server.Administration().databases.size(), 1u);
    EXPECT_EQ(server.Administration().databases[0].id, "DB8");
    EXPECT_EQ(Asked(), std::vector<std::string>{"IOrvellaServerAdmin.UnRegisterDb"});
}

// An empty ID is refused before the server is even connected to.
TEST_F(ServerActions, AnEmptyIdUnregistersNothing) {
    server.AddDatabase({"DB7", "<DB PATH=\"C:\\x\">", "x"});
    const int accepted = server.Accepted();
    for (const char* id : {"", static_cast<const char*>(nullptr)}) {
        ExpectFailure(library, Call(library, "UnRegisterLocalServerDb", id, Password),
                      std::string("Error: \"") + EmptyId + "\" on db unRegistration\n\rDbID: ");
    }
    EXPECT_EQ(server.Accepted(), accepted);
    EXPECT_TRUE(server.MethodJournal().empty());
    EXPECT_EQ(server.Administration().databases.size(), 1u);
}

// A connection's I/O thread waits a while for the next one after the call and
// holds the library meanwhile; every export ends it before returning, so a host
// frees the library at once, after a success as after a failure.
TEST_F(LocalServerRunning, TheLibraryGoesAtOnceWhenFreedAfterACallThatConnected) {
    server.AddDatabase({"DB7", "<DB PATH=\"C:\\x\">", "x"});
    struct Row {
        const char* what;
        void (*call)(const LoadedLibrary&);
    };
    const Row rows[] = {
        {"a query", [](const LoadedLibrary& l) { EXPECT_EQ(l.Get<BOOL(__stdcall*)()>("LocalServerIsActive")(), TRUE); }},
        {"a failed action",
         [](const LoadedLibrary& l) { EXPECT_TRUE(Call(l, "UnRegisterLocalServerDb", "DB7", "Другой").raised); }},
        {"an action", [](const LoadedLibrary& l) { ExpectSuccess(l, Call(l, "UnRegisterLocalServerDb", "DB7", Password)); }},
    };
    const std::string name = LibraryPath().substr(LibraryPath().rfind('\\') + 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(GetModuleHandleA(name.c_str()), nullptr);
        {
            LoadedLibrary library;
            ASSERT_TRUE(library.Handle());
            row.call(library);
        }
        EXPECT_EQ(GetModuleHandleA(name.c_str()), nullptr);
        for (int i = 0; i < 100 && GetModuleHandleA(name.c_str()); ++i) Sleep(100);  // for the next row
    }
    EXPECT_TRUE(server.Administration().databases.empty());
}

// An installed server that does not run: its configuration loses the entry once
// the password given is the stored one.
TEST(ServerActionsOffLine, UnRegisterOneDatabaseInTheConfiguration) {
    StoppedLocalServer installed;
    const std::string root = "port=\"" + std::to_string(FreeLoopbackPort()) + "\" admin-password=\"" +
                             ScrambledHex(Password, static_cast<int>(std::string(Password).size())) + "\"";
    const std::string cfg = installed.Config();
    const std::string before = Cfg(root, El("startup", "id=\"db1\" caption=\"A\"") + El("startup", "id=\"db2\""));
    WriteFileBytes(cfg, before);
    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    ExpectFailure(library, Call(library, "UnRegisterLocalServerDb", "db1", "Другой"),
                  "Error: \"Ошибка администрирования сервера данных: неверно задан пароль\" on db unRegistration\n\r"
                  "DbID: db1");
    EXPECT_EQ(ReadFileBytes(cfg), before);
    ExpectSuccess(library, Call(library, "UnRegisterLocalServerDb", "db1", Password));
    EXPECT_EQ(ReadFileBytes(cfg), Cfg(root, El("startup", "id=\"db2\"")));
}

TEST(ClientActions, EditTheClientsConfiguration) {
    LocalInstall install;
    TempFolder folder;
    install.WriteKey(folder.Path());
    install.PutClientProgram(folder.Path());
    const std::string cfg = folder.File("Orvella.cfg");
    WriteFileBytes(cfg, Cfg("", ""));
    LoadedLibrary library;
    ASSERT_TRUE(library.Handle());
    ExpectSuccess(library, Call(library, "RegisterClientDbs",
                                "<Request><RegisterDb ID=\"%ID%\" Caption=\"Карты\"/><RegisterDb ID=\"b\"/></Request>",
                                "ID=a"));
    EXPECT_EQ(ReadFileBytes(cfg), Cfg("", El("database", "id=\"a\" caption=\"Карты\"") +
                                              El("database", "id=\"b\" caption=\"b\"")));
    ExpectSuccess(library, Call(library, "SetClientLogon", "a", "Иван"));
    EXPECT_EQ(ReadFileBytes(cfg), Cfg("", El("database", "id=\"a\" caption=\"Карты\"") +
                                              El("database", "id=\"b\" caption=\"b\"") +
                                              El("logon", "id=\"a\" user=\"Иван\"")));
    ExpectSuccess(library, Call(library, "UnRegisterClientDbs", "<Request><UnRegisterDb ID=\"a\"/></Request>", nullptr));
    EXPECT_EQ(ReadFileBytes(cfg), Cfg("", El("database", "id=\"b\" caption=\"b\"")));
}
