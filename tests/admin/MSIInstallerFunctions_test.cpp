#include "admin/MSIInstallerFunctions.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <msiquery.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin/OrvellaDbRegistrators.h"
#include "rtl/Exceptions.h"
#include "rtl/Xml.h"
#include "support/ClientStandIn.h"
#include "support/LoadedLibrary.h"
#include "support/LocalInstall.h"
#include "support/MsiSession.h"
#include "support/OdbcTest.h"
#include "support/StandInProgram.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace {

using namespace testing_support;

constexpr char kPackage[] = "InstallerActionsTest.msi";
constexpr const char* Password = "Пароль1";
constexpr const char* NeedDbId = "Invalid arguments: Need Db identifier";
constexpr const char* WrongPassword = "Ошибка администрирования сервера данных: неверно задан пароль";
constexpr UINT Failed = 0xFFFFFFFF;
constexpr int32_t RootId = 1, AdminId = 2;

// The seventeen actions with their ordinals, and whether each does work (a
// failure returns 0xFFFFFFFF) or answers (always 0).
struct ActionExport {
    const char* name;
    WORD ordinal;
    bool work;
};
constexpr ActionExport kActions[] = {
    {"MSIRegisterLocalServerDbs", 1, true},
    {"MSIUnRegisterLocalServerDbs", 2, true},
    {"MSIUnRegisterLocalServerDb", 3, true},
    {"MSIRegisterClientDbs", 4, true},
    {"MSIUnRegisterClientDbs", 5, true},
    {"MSIRegisterClientDb", 6, true},
    {"MSIUnRegisterClientDb", 7, true},
    {"MSISetClientLogon", 8, true},
    {"MSIChangeDbIDs", 9, true},
    {"MSIDisableDbLog", 10, true},
    {"MSILocalServerAdminPasswordRequired", 11, false},
    {"MSILocalServerAvailable", 12, false},
    {"MSILocalServerIsActive", 13, false},
    {"MSILocalClientAvailable", 14, false},
    {"MSILocalClientActive", 15, false},
    {"MSIIsValidAdminPassword", 16, false},
    {"MSICloseServerIndicator", 17, false},
};

using Action = UINT(__stdcall*)(MSIHANDLE);

// Calls the action as the installer does: the result and how far the stack
// pointer moved (0 when the action removed its one argument, as the installer
// expects; -4 when it left it to the caller).
struct Call {
    UINT result;
    int32_t moved;
};
Call CallMeasured(Action action, MSIHANDLE handle) {
    const uint32_t argument = handle;
    Call call{};
    call.result = CallMeasuringStack(reinterpret_cast<const void*>(action), 1, &argument, &call.moved);
    return call;
}

// Replaces every "{name}" of text by its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values)
        for (size_t at; (at = text.find("{" + name + "}")) != std::string::npos;)
            text.replace(at, name.size() + 2, value);
    return text;
}

// The attributes of the first element of a name in a configuration file, as
// the document model reads them back ("(none)" without such an element).
std::string AttrsOf(const std::string& file, const char* element) {
    rtl::ComPtr<rtl::IXmlDocument> doc = rtl::CreateXmlDocument();
    doc->Load(file);
    rtl::ComPtr<rtl::IXmlNodeList> found = doc->GetDocumentElement()->SelectNodes(element);
    if (found->GetCount() == 0) return "(none)";
    rtl::ComPtr<rtl::IXmlNode> node = found->GetItem(0);
    std::string attrs;
    for (int i = 0; i < node->GetAttrCount(); ++i) {
        if (i) attrs += ' ';
        attrs += node->GetAttrName(i) + "=" + node->GetAttrValue(i);
    }
    return attrs;
}

// How the local server stands for a row.
enum class Server {
    Online,    // the stand-in answers on the configuration's port; the program is installed
    Offline,   // the program is installed, nothing answers
    Missing,   // no program, nothing answers; the configuration is all users'
};

// A local installation of the test's own (the install key naming a folder with
// the client's program, its Orvella.cfg and, but for a missing server, the
// server's program and OrvellaServer.cfg with a stored password), the server's
// service and the ODBC keys held (in that order, then the stand-in programs'
// lock, since the indicator is closed whoever's it is), and an installer
// session on the test package whose external user interface is watched.
class InstallerActions : public OdbcTest {
public:  // the rows' checks look at the installation
    void SetUp() override {
        OdbcTest::SetUp();
        programs_.emplace();
        RemoveServerService();
        ASSERT_TRUE(session_.Opened());
        library_.emplace();
        ASSERT_NE(library_->Handle(), nullptr);
    }
    void TearDown() override {
        library_.reset();
        programs_.reset();
        OdbcTest::TearDown();
    }

    Action Find(const char* name) const { return library_->Get<Action>(name); }
    UINT Run(const char* name, MSIHANDLE handle) const {
        Action action = Find(name);
        EXPECT_NE(action, nullptr) << name;
        return action ? action(handle) : 0;
    }

    // The installation of a row, the server's state and the client's
    // configuration fresh; the stand-in made anew when it is to answer.
    void Prepare(Server how, const std::string& serverEntries, const std::string& clientEntries,
                 bool storedPassword = true) {
        server_.reset();
        int port = FreeLoopbackPort();
        if (how == Server::Online) {
            server_.emplace();
            server_->ServeAdministration(RootId, AdminId);
            server_->SetAdminPassword(Password);
            port = server_->Port();
        }
        port_ = port;
        install_.WriteKey(folder_.Path());
        install_.PutClientProgram(folder_.Path());
        WriteFileBytes(folder_.File("Orvella.cfg"), Cfg("", clientEntries));
        const std::string server =
            Cfg(PortAttr(port) + (storedPassword ? " " + PasswordAttr(Password) : ""), serverEntries);
        DeleteFileA(folder_.File("OrvellaServer.exe").c_str());
        DeleteFileA(ServerConfig().c_str());
        if (how == Server::Missing) {
            install_.WriteCommonConfig(server);
            return;
        }
        WriteFileBytes(folder_.File("OrvellaServer.exe"), "");
        WriteFileBytes(ServerConfig(), server);
    }
    std::string ServerConfig() const { return folder_.File("OrvellaServer.cfg"); }
    std::string ClientConfig() const { return folder_.File("Orvella.cfg"); }
    std::string ClientProgram() const { return folder_.File("Orvella.exe"); }

    LocalInstall install_;
    ServerServiceLock serviceLock_;
    std::optional<StandInProgramLock> programs_;
    TempFolder folder_;
    MsiSession session_{kPackage};
    std::optional<LoadedLibrary> library_;  // loaded as the installer loads it
    std::optional<standin::StandInServer> server_;
    int port_ = 0;
};

// A database the stand-in holds before a row runs, with a log in its extra information.
const standin::RegisteredDb kHeld{"DB7", "<DB PATH=\"C:\\Old\">", "Старая"};
constexpr const char* kHeldInfo = "<ExtraDbInfo><log name=\"Аудит\" enabled=\"True\"/></ExtraDbInfo>";

TEST_F(InstallerActions, EachActionDoesItsWorkAndReportsIt) {
    // A request of one on-line or off-line registration; {PORT} is the row's port.
    const std::string registerRequest =
        "<Request><RegisterDb ID=\"db1\" Caption=\"Карты\" Port=\"%PORT%\" AdminPassword=\"%PW%\">"
        "<SpatialData><Param Name=\"PATH\">C:\\Данные</Param></SpatialData></RegisterDb></Request>"
        ";PORT={PORT};PW=" + std::string(Password);
    const std::string offlineEntry = El("startup", "id=\"db1\" caption=\"Карты\"", El("location", "PATH=\"C:\\Данные\""));
    const std::string loggedEntry = El("startup", "id=\"DB7\"", El("log", "OrvellaAuditLog=\"Аудит\" enabled=\"1\""));

    struct Row {
        const char* what;
        const char* action;
        Server server;
        std::string data;  // "CustomActionData"; {PORT} is the row's port
        std::string serverEntries, clientEntries;
        UINT result;
        std::string record;  // the error's text; empty: none
        const char* property;  // set by a query; nullptr: none
        const char* value;
        std::function<void(InstallerActions&)> effect;
        const char* password = nullptr;  // "ORVELLASERVERPASSWORD"
        bool storedPassword = true;
        // The stand-in client started from the install folder, the calling thread
        // in a COM apartment (the running-object table answers no other).
        bool clientRunning = false;
    };
    auto state = [](InstallerActions& t) { return t.server_->Administration(); };
    auto registered = [&](InstallerActions& t) {
        ASSERT_EQ(state(t).databases.size(), 2u);
        EXPECT_EQ(state(t).databases[1].caption, "Карты");
        EXPECT_EQ(state(t).databases[1].location, "<DB PATH=\"C:\\Данные\">");
    };
    auto serverCfgHas = [](std::string part) {
        return [part](InstallerActions& t) {
            EXPECT_NE(ReadFileBytes(t.ServerConfig()).find(part), std::string::npos) << ReadFileBytes(t.ServerConfig());
        };
    };
    auto clientAttrs = [](const char* element, std::string attrs) {
        return [element, attrs](InstallerActions& t) { EXPECT_EQ(AttrsOf(t.ClientConfig(), element), attrs); };
    };
    auto nothing = [](InstallerActions&) {};
    const std::string clientDb = El("database", "id=\"5\" caption=\"Пять\"");

    const Row rows[] = {
        {"a registration on-line", "MSIRegisterLocalServerDbs", Server::Online, registerRequest, "", "", 0, "",
         nullptr, nullptr, registered},
        {"a registration off-line", "MSIRegisterLocalServerDbs", Server::Offline, registerRequest, "", "", 0, "",
         nullptr, nullptr, serverCfgHas("<startup id=\"db1\" caption=\"Карты\">")},
        {"a registration off-line, the password wrong", "MSIRegisterLocalServerDbs", Server::Offline,
         registerRequest + "x", "", "", Failed,
         std::string("Action: MSIRegisterLocalServerDbs\r\n") + WrongPassword, nullptr, nullptr,
         [](InstallerActions& t) { EXPECT_EQ(ReadFileBytes(t.ServerConfig()).find("startup"), std::string::npos); }},
        {"a removal on-line", "MSIUnRegisterLocalServerDbs", Server::Online,
         "<Request><UnRegisterDb ID=\"DB7\" Port=\"{PORT}\" AdminPassword=\"" + std::string(Password) +
             "\"/></Request>",
         "", "", 0, "", nullptr, nullptr, [&](InstallerActions& t) { EXPECT_TRUE(state(t).databases.empty()); }},
        {"a removal the server refuses, under the name its records carry", "MSIUnRegisterLocalServerDbs",
         Server::Online,
         "<Request><UnRegisterDb ID=\"DB9\" Port=\"{PORT}\" AdminPassword=\"" + std::string(Password) +
             "\"/></Request>",
         "", "", Failed, "Action: MSIUnregisterLocalServerDbs\r\nОшибка сервера:\r\n", nullptr, nullptr,
         [&](InstallerActions& t) { EXPECT_EQ(state(t).databases.size(), 1u); }},
        {"one database on-line", "MSIUnRegisterLocalServerDb", Server::Online,
         "DB7;" + std::string(Password), "", "", 0, "", nullptr, nullptr,
         [&](InstallerActions& t) { EXPECT_TRUE(state(t).databases.empty()); }},
        {"one database off-line", "MSIUnRegisterLocalServerDb", Server::Offline,
         "db1;" + std::string(Password), offlineEntry, "", 0, "", nullptr, nullptr,
         [](InstallerActions& t) { EXPECT_EQ(ReadFileBytes(t.ServerConfig()).find("startup"), std::string::npos); }},
        {"one database off-line, the password wrong", "MSIUnRegisterLocalServerDb", Server::Offline, "db1;пароль1",
         offlineEntry, "", Failed, std::string("Action: MSIUnRegisterLocalServerDb\r\n") + WrongPassword, nullptr,
         nullptr, serverCfgHas("<startup id=\"db1\"")},
        {"one database, no server: all users' configuration", "MSIUnRegisterLocalServerDb", Server::Missing, "db1",
         offlineEntry, "", 0, "", nullptr, nullptr,
         [](InstallerActions& t) {
             EXPECT_EQ(ReadFileBytes(LocalInstall::CommonConfigPath()).find("startup"), std::string::npos);
         }},
        {"one database, no data", "MSIUnRegisterLocalServerDb", Server::Offline, "", "", "", Failed,
         std::string("Action: MSIUnRegisterLocalServerDb\r\n") + NeedDbId, nullptr, nullptr, nothing},
        {"client databases", "MSIRegisterClientDbs", Server::Offline,
         "<Request><RegisterDb ID=\"%ID%\" Caption=\"Клиент\"/></Request>;ID=c1", "", "", 0, "", nullptr, nullptr,
         clientAttrs("database", "id=c1 caption=Клиент")},
        {"client databases, a request that is no XML", "MSIRegisterClientDbs", Server::Offline, "<Request", "", "",
         Failed, "Action: MSIRegisterClientDbs\r\n", nullptr, nullptr, clientAttrs("database", "(none)")},
        {"client databases removed", "MSIUnRegisterClientDbs", Server::Offline,
         "<Root><UnRegisterDb ID=\"5\"/></Root>", "", clientDb, 0, "", nullptr, nullptr,
         clientAttrs("database", "(none)")},
        {"client databases removed, a failure is not reported", "MSIUnRegisterClientDbs", Server::Offline,
         "<Root", "", clientDb, Failed, "", nullptr, nullptr, clientAttrs("database", "id=5 caption=Пять")},
        {"one client database, the XML characters kept", "MSIRegisterClientDb", Server::Offline,
         "i\"<&>;К \"<&> ", "", "", 0, "", nullptr, nullptr, clientAttrs("database", "id=i\"<&> caption=К \"<&>")},
        {"one client database, the id its caption", "MSIRegisterClientDb", Server::Offline, "7", "", "", 0, "",
         nullptr, nullptr, clientAttrs("database", "id=7 caption=7")},
        {"one client database, no data", "MSIRegisterClientDb", Server::Offline, "", "", "", Failed,
         std::string("Action: MSIRegisterClientDb\r\n") + NeedDbId, nullptr, nullptr,
         clientAttrs("database", "(none)")},
        {"one client database removed, the data whole", "MSIUnRegisterClientDb", Server::Offline, "5", "",
         clientDb + El("database", "id=\"5;x\""), 0, "", nullptr, nullptr, clientAttrs("database", "id=5;x")},
        {"the client's logon, its user", "MSISetClientLogon", Server::Offline, "5;Иван", "", "", 0, "", nullptr,
         nullptr, clientAttrs("logon", "id=5 user=Иван")},
        {"the client's logon, the default user", "MSISetClientLogon", Server::Offline, "5", "", "", 0, "", nullptr,
         nullptr, clientAttrs("logon", "id=5 user=Администратор")},
        {"the client's logon, no data", "MSISetClientLogon", Server::Offline, "", "", "", Failed,
         std::string("Action: MSISetClientLogon\r\n") + NeedDbId, nullptr, nullptr, clientAttrs("logon", "(none)")},
        {"a generator change", "MSIChangeDbIDs", Server::Online,
         "<Request Port=\"%P%\" AdminPassword=\"" + std::string(Password) +
             "\"><ChangeDbGenerator ID=\"DB7\"/></Request>;P={PORT}",
         "", "", 0, "", nullptr, nullptr,
         [&](InstallerActions& t) { EXPECT_EQ(state(t).generatorChanges, std::vector<std::string>{"DB7"}); }},
        {"an audit log on-line", "MSIDisableDbLog", Server::Online,
         "port={PORT};AdminPassword=" + std::string(Password) + ";DbID=DB7;LogName=АУДИТ", "", "", 0, "", nullptr,
         nullptr,
         [&](InstallerActions& t) {
             EXPECT_EQ(state(t).ExtraInfoOf("DB7"),
                       "<ExtraDbInfo><log name=\"Аудит\" enabled=\"False\"/></ExtraDbInfo>");
         }},
        {"an audit log, a port that is no number: the default, here off-line", "MSIDisableDbLog", Server::Offline,
         "Port=30x;AdminPassword=" + std::string(Password) + ";DbID=DB7;LogName=Аудит", loggedEntry, "", 0, "",
         nullptr, nullptr, serverCfgHas("<log OrvellaAuditLog=\"Аудит\" enabled=\"0\">")},
        {"an audit log, no log named", "MSIDisableDbLog", Server::Offline,
         "AdminPassword=" + std::string(Password) + ";DbID=DB7", loggedEntry, "", Failed,
         "Action: MSIDisableDbLog\r\nInvalid arguments: Need log name", nullptr, nullptr,
         serverCfgHas("enabled=\"1\"")},
        {"a stored password", "MSILocalServerAdminPasswordRequired", Server::Offline, "", "", "", 0, "",
         "OrvellaLocalServerAdminPasswordRequired", "Yes", nothing},
        {"no stored password", "MSILocalServerAdminPasswordRequired", Server::Offline, "", "", "", 0, "",
         "OrvellaLocalServerAdminPasswordRequired", "No", nothing, nullptr, false},
        {"the server installed", "MSILocalServerAvailable", Server::Offline, "", "", "", 0, "",
         "OrvellaLocalServerAvailable", "Yes", nothing},
        {"no server", "MSILocalServerAvailable", Server::Missing, "", "", "", 0, "", "OrvellaLocalServerAvailable",
         "No", nothing},
        {"the server answers", "MSILocalServerIsActive", Server::Online, "", "", "", 0, "",
         "OrvellaLocalServerIsActive", "Yes", nothing},
        {"the server does not answer", "MSILocalServerIsActive", Server::Offline, "", "", "", 0, "",
         "OrvellaLocalServerIsActive", "No", nothing},
        {"the client installed", "MSILocalClientAvailable", Server::Offline, "", "", "", 0, "",
         "OrvellaLocalClientAvailable", "Yes", nothing},
        {"the client not running", "MSILocalClientActive", Server::Offline, "", "", "", 0, "",
         "OrvellaLocalClientActive", "No", nothing},
        {"the client running", "MSILocalClientActive", Server::Offline, "", "", "", 0, "", "OrvellaLocalClientActive",
         "Yes", nothing, nullptr, true, true},
        {"the password, blanks around it", "MSIIsValidAdminPassword", Server::Offline, "", "", "", 0, "",
         "OrvellaIsValidAdminPassword", "Yes", nothing, " Пароль1\t"},
        {"the password with another case", "MSIIsValidAdminPassword", Server::Offline, "", "", "", 0, "",
         "OrvellaIsValidAdminPassword", "No", nothing, "пароль1"},
        {"no password given, one stored", "MSIIsValidAdminPassword", Server::Offline, "", "", "", 0, "",
         "OrvellaIsValidAdminPassword", "No", nothing, ""},
        {"two empty passwords", "MSIIsValidAdminPassword", Server::Offline, "", "", "", 0, "",
         "OrvellaIsValidAdminPassword", "Yes", nothing, "  ", false},
        {"no indicator", "MSICloseServerIndicator", Server::Offline, "", "", "", 0, "", nullptr, nullptr, nothing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.action) + ": " + row.what);
        Prepare(row.server, row.serverEntries, row.clientEntries, row.storedPassword);
        if (server_) {
            server_->AddDatabase(kHeld);
            server_->SetExtraDbInformation(kHeld.id, kHeldInfo);
        }
        session_.Set("CustomActionData", Fill(row.data, {{"PORT", std::to_string(port_)}}));
        session_.Set("ORVELLASERVERPASSWORD", row.password ? row.password : "");
        if (row.property) session_.Set(row.property, "(before)");
        std::optional<ComApartment> com;
        std::optional<RunningClient> client;
        if (row.clientRunning) {
            com.emplace();
            client.emplace(ClientProgram());
            ASSERT_TRUE(client->Running());
        }
        std::vector<UiMessage> errors;
        {
            UiCapture ui;
            EXPECT_EQ(Run(row.action, session_.Handle()), row.result);
            errors = ui.Errors();
        }
        if (row.record.empty()) {
            EXPECT_TRUE(errors.empty()) << errors.front().text;
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].type, static_cast<UINT>(INSTALLMESSAGE_ERROR));
            EXPECT_EQ(errors[0].fields, 2u);
            EXPECT_EQ(errors[0].field1, 1);
            // A text that ends in CR LF names the failure by its beginning.
            if (row.record.ends_with("\r\n"))
                EXPECT_EQ(errors[0].text.substr(0, row.record.size()), row.record) << errors[0].text;
            else
                EXPECT_EQ(errors[0].text, row.record);
        }
        if (row.property) {
            EXPECT_EQ(session_.Get(row.property), row.value);
        }
        row.effect(*this);
    }
}

// The installer hands an action a handle that is no session when it has none:
// every action still returns what it documents, and removes its one argument.
TEST_F(InstallerActions, ResolveByNameAndOrdinalAndTakeANonSession) {
    Prepare(Server::Offline, "", "", false);
    for (const ActionExport& a : kActions) {
        SCOPED_TRACE(a.name);
        Action byName = Find(a.name);
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(library_->ByOrdinal(a.ordinal), reinterpret_cast<const void*>(byName));
        const Call call = CallMeasured(byName, 0);
        EXPECT_EQ(call.result, a.work ? Failed : 0u);
        EXPECT_EQ(call.moved, 0);
    }
    // Nothing else is exported under an ordinal of theirs.
    EXPECT_EQ(library_->ByOrdinal(0), nullptr);
}

// The installer runs actions from its Binary table: a query's property and a
// work action's failure reach it, and its success returns success.
TEST_F(InstallerActions, TheInstallerRunsThemFromItsPackage) {
    Prepare(Server::Offline, "", "");
    UiCapture ui;
    EXPECT_EQ(MsiDoActionA(session_.Handle(), "QueryServerAvailable"), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(session_.Get("OrvellaLocalServerAvailable"), "Yes");

    session_.Set("CustomActionData", "");
    EXPECT_EQ(MsiDoActionA(session_.Handle(), "RegisterClientDb"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    bool reported = false;
    for (const UiMessage& m : ui.Errors())
        reported |= m.text == std::string("Action: MSIRegisterClientDb\r\n") + NeedDbId;
    EXPECT_TRUE(reported);

    session_.Set("CustomActionData", "9;Девять");
    EXPECT_EQ(MsiDoActionA(session_.Handle(), "RegisterClientDb"), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(AttrsOf(ClientConfig(), "database"), "id=9 caption=Девять");
}

// The indicator of a running stand-in program is its window: posting it the
// quit message ends the program.
TEST_F(InstallerActions, TheIndicatorsProgramEnds) {
    Prepare(Server::Offline, "", "");
    const int port = FreeLoopbackPort();
    StandInProgramProcess program(port);
    ASSERT_TRUE(program.Listening());
    EXPECT_EQ(Run("MSICloseServerIndicator", session_.Handle()), 0u);
    EXPECT_EQ(program.WaitForExit(10000), 0u);
    EXPECT_EQ(Run("MSICloseServerIndicator", session_.Handle()), 0u);
}

TEST(SplitActionData, RequestAndParameterLines) {
    struct Case {
        std::string data, request, params;
    } cases[] = {
        {"", "", ""},
        {"a", "a", ""},
        {"a;b;", "a", "b\r\n"},
        {";", "", ""},
        {"a;;c", "a", "\r\nc"},
        {"r;x=1;y=2", "r", "x=1\r\ny=2"},
        {std::string("r\0s;x=1\0y;z", 11), "r", "x=1\r\nz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.data));
        std::string request = "old", params = "old";
        admin::SplitActionData(c.data, request, params);
        EXPECT_EQ(request, c.request);
        EXPECT_EQ(params, c.params);
    }
}

TEST(ClientDbRequests, ValuesAreEscapedAndReadBack) {
    const std::string odd = "a\"b<c&d>e'f";
    rtl::ComPtr<rtl::IXmlDocument> doc = rtl::CreateXmlDocument();
    doc->LoadXML(admin::ClientDbRegistrationRequest(odd, "К" + odd));
    rtl::ComPtr<rtl::IXmlNode> reg = doc->GetDocumentElement()->SelectNodes("RegisterDb")->GetItem(0);
    EXPECT_EQ(doc->GetDocumentElement()->GetNodeName(), "Request");
    EXPECT_EQ(reg->GetAttr("ID"), odd);
    EXPECT_EQ(reg->GetAttr("Caption"), "К" + odd);

    doc->LoadXML(admin::ClientDbRemovalRequest(odd));
    EXPECT_EQ(doc->GetDocumentElement()->GetNodeName(), "Root");
    EXPECT_EQ(doc->GetDocumentElement()->SelectNodes("UnRegisterDb")->GetItem(0)->GetAttr("ID"), odd);
}

}  // namespace

namespace {

std::string TempPath() {
    char path[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, path);
    std::string folder = path;
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return folder;
}

// The installer's own program on the package beside the tests, without any user
// interface, its verbose log kept: its exit code.
DWORD RunMsiexec(const std::string& arguments, const std::string& log) {
    const std::string command = "msiexec.exe " + arguments + " /qn /l*v \"" + log + "\"";
    rtl::unique_handle process = StartProcess("", command);
    if (!process) return 0xFFFFFFFF;
    DWORD code = STILL_ACTIVE;
    EXPECT_EQ(WaitForSingleObject(process.get(), 120000), WAIT_OBJECT_0) << command;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

}  // namespace

// The installer's own program runs the deferred actions, their data set by
// type-51 actions: an install registers on-line with the running server and with
// the client, an uninstall takes both away; a failing action fails the install
// with its record in the log. The installer's copies of the library go each time.
TEST_F(InstallerActions, MsiexecInstallsAndUninstalls) {
    Prepare(Server::Online, "", "");
    server_->SetAdminPassword("");  // the package gives none
    const std::string package = "\"" + ExeFolder() + "InstallerRunTest.msi\"";
    const std::string port = "PORT=" + std::to_string(port_);
    const std::vector<std::string> tempBefore = FilesIn(TempPath());
    const std::vector<std::string> installerBefore = FilesIn("C:\\windows\\Installer");

    EXPECT_EQ(RunMsiexec("/i " + package + " " + port, folder_.File("install.log")), 0u)
        << ReadFileBytes(folder_.File("install.log"));
    standin::AdminState state = server_->Administration();
    ASSERT_EQ(state.databases.size(), 1u);
    EXPECT_EQ(state.databases[0].caption, "Run");
    EXPECT_EQ(AttrsOf(ClientConfig(), "database"), "id=run1 caption=Run");

    EXPECT_EQ(RunMsiexec("/x " + package + " " + port, folder_.File("uninstall.log")), 0u)
        << ReadFileBytes(folder_.File("uninstall.log"));
    EXPECT_TRUE(server_->Administration().databases.empty());
    EXPECT_EQ(AttrsOf(ClientConfig(), "database"), "(none)");

    EXPECT_EQ(RunMsiexec("/i " + package + " " + port + " FAIL=1", folder_.File("failed.log")),
              static_cast<DWORD>(ERROR_INSTALL_FAILURE));
    const std::string log = ReadFileBytes(folder_.File("failed.log"));
    EXPECT_NE(log.find(std::string("Action: MSIRegisterClientDb\r\n") + NeedDbId), std::string::npos) << log;
    // What came before the failure stays: the server's registration.
    EXPECT_EQ(server_->Administration().databases.size(), 1u);

    EXPECT_EQ(FilesIn(TempPath()), tempBefore);
    EXPECT_EQ(FilesIn("C:\\windows\\Installer"), installerBefore);
}
