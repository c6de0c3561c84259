#include "admin/DbLogsControl.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AdminTests.h"
#include "net/SimpleOrb.h"
#include "ovlib/ProgConfigs.h"
#include "ovlib/RefObjects.h"
#include "rtl/Exceptions.h"
#include "server_access/OrvellaServerXMLRequests.h"
#include "support/LocalInstall.h"
#include "support/StandInProgram.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace {

using admin::CreateLogsControl;
using admin::TDbLogsControl;
using admin::TOfflineDbLogsControl;
using admin::TOnlineDbLogsControl;
using admin::TOrvellaServerAdminControl;
using admin_tests::PasswordAttr;
using admin_tests::PortAttr;
using namespace testing_support;

constexpr const char* WrongPassword = "Ошибка администрирования сервера данных: неверно задан пароль";
constexpr const char* NeedDbId = "Invalid arguments: Need Db identifier";
constexpr const char* NeedLogName = "Invalid arguments: Need log name";
constexpr int32_t RootId = 1;

// The server's configuration of an install folder of the test's own; all users'
// one (which counts when the folder has none) is put aside by the LocalInstall.
class OfflineLogs : public testing::Test {
protected:
    std::string Cfg() const { return folder.File("OrvellaServer.cfg"); }
    LocalInstall install;
    TempFolder folder;
};

TEST_F(OfflineLogs, TheFirstMatchingLogOfTheFirstMatchingDatabaseIsSwitchedOff) {
    auto log = [](const std::string& attrs) { return El("log", attrs); };
    const std::string db1 = log("OrvellaAuditLog=\"Аудит\" enabled=\"1\" keep=\"k\"") +
                            log("OrvellaAuditLog=\"Аудит\" enabled=\"1\"") + log("OrvellaAuditLog=\"ЯЁ\"");
    const std::string db2 = log("OrvellaAuditLog=\"Аудит\" enabled=\"1\"");
    const std::string entries =
        El("startup", "id=\"db1\" caption=\"Первая\"", db1) +
        El("startup", "id=\"db2\"", El("sem-location", "driver=\"d\"") + db2) +
        El("startup", "id=\"db3\"", log("name=\"Аудит\"") + El("group", "", log("OrvellaAuditLog=\"Аудит\""))) +
        El("startup", "id=\"db2\"", log("OrvellaAuditLog=\"Второй\""));
    const std::string before = testing_support::Cfg("port=\"3060\"", entries);
    struct Case {
        const char* what;
        const char* id;
        const char* logName;
        std::string after;  // empty: the file as it was, not written again
    } cases[] = {
        {"the first of two, in place", "db1", "Аудит",
         testing_support::Cfg("port=\"3060\"",
                   El("startup", "id=\"db1\" caption=\"Первая\"",
                      log("OrvellaAuditLog=\"Аудит\" enabled=\"0\" keep=\"k\"") +
                          log("OrvellaAuditLog=\"Аудит\" enabled=\"1\"") + log("OrvellaAuditLog=\"ЯЁ\"")) +
                       entries.substr(El("startup", "id=\"db1\" caption=\"Первая\"", db1).size()))},
        {"\"enabled\" appended when absent", "db1", "ЯЁ",
         testing_support::Cfg("port=\"3060\"", El("startup", "id=\"db1\" caption=\"Первая\"",
                                       log("OrvellaAuditLog=\"Аудит\" enabled=\"1\" keep=\"k\"") +
                                           log("OrvellaAuditLog=\"Аудит\" enabled=\"1\"") +
                                           log("OrvellaAuditLog=\"ЯЁ\" enabled=\"0\"")) +
                                        entries.substr(El("startup", "id=\"db1\" caption=\"Первая\"", db1).size()))},
        {"the log name compared with its case", "db1", "яё", ""},
        {"the database compared with its case", "DB1", "Аудит", ""},
        {"the log name whole", "db1", "Ауди", ""},
        {"no such database", "db9", "Аудит", ""},
        {"\"name\" is not the off-line attribute, and logs are direct children", "db3", "Аудит", ""},
        // The first "startup" of the id is the one; a later one of the same id is not looked at.
        {"only the first entry of an id", "db2", "Второй", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(Cfg(), before);
        const uint64_t old = AgeFile(Cfg());
        TOfflineDbLogsControl control(folder.Path());
        control.DisableLog(c.id, c.logName);
        if (c.after.empty()) {
            EXPECT_EQ(ReadFileBytes(Cfg()), before);
            EXPECT_EQ(FileWriteTime(Cfg()), old);
        } else {
            EXPECT_EQ(ReadFileBytes(Cfg()), c.after);
        }
    }
}

// FindElement counts a missing attribute as "": an empty identifier or log name
// would switch off the log of an entry that names none.
TEST_F(OfflineLogs, EmptyArgumentsAreRefusedBeforeTheFileIsOpened) {
    const std::string before =
        testing_support::Cfg("", El("startup", "", El("log", "enabled=\"1\"")) +
                          El("startup", "id=\"db1\"", El("log", "enabled=\"1\"") + El("log", "OrvellaAuditLog=\"A\"")));
    struct Case {
        const char* id;
        const char* logName;
        const char* message;
    } cases[] = {{"", "A", NeedDbId}, {"", "", NeedDbId}, {"db1", "", NeedLogName}};
    for (const std::string& file : {before, std::string(ConfigDeclaration) + "<config><startup"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(file + " / " + c.id + " / " + c.logName);
            WriteFileBytes(Cfg(), file);
            TOfflineDbLogsControl control(folder.Path());
            EXPECT_EQ(MessageOf<rtl::Exception>([&] { control.DisableLog(c.id, c.logName); }), c.message);
            EXPECT_EQ(ReadFileBytes(Cfg()), file);
        }
    }
}

TEST_F(OfflineLogs, ConfigurationErrorsGoOnAndNothingIsLeftBehind) {
    const size_t configs = ovlib::RefObjectInstances("TProgConfig").size();
    const std::string malformed = std::string(ConfigDeclaration) + "<config><startup id=\"db1\">";
    WriteFileBytes(Cfg(), malformed);
    TOfflineDbLogsControl control(folder.Path());
    EXPECT_NE(MessageOf<ovlib::EConfigError>([&] { control.DisableLog("db1", "A"); }), "(no error)");
    EXPECT_EQ(ReadFileBytes(Cfg()), malformed);
    EXPECT_EQ(ovlib::RefObjectInstances("TProgConfig").size(), configs);

    // Without the folder's file, all users' configuration is the server's.
    DeleteFileA(Cfg().c_str());
    const std::string common = testing_support::Cfg("", El("startup", "id=\"db1\"", El("log", "OrvellaAuditLog=\"A\"")));
    install.WriteCommonConfig(common);
    control.DisableLog("db1", "A");
    EXPECT_EQ(ReadFileBytes(LocalInstall::CommonConfigPath()),
              testing_support::Cfg("", El("startup", "id=\"db1\"", El("log", "OrvellaAuditLog=\"A\" enabled=\"0\""))));
    EXPECT_EQ(ReadFileBytes(Cfg()), "(missing)");
    EXPECT_EQ(ovlib::RefObjectInstances("TProgConfig").size(), configs);
}

// ---- the choice between on-line and off-line ----------------------------------------

constexpr int32_t AdminId = 2;
constexpr const char* Password = "Пароль1";

// What the server was asked, by method name, after the root's lookup.
std::vector<std::string> Asked(const standin::StandInServer& server) {
    std::vector<std::string> lines = server.MethodJournal();
    if (!lines.empty() && lines.front() == "lookup OrvellaServer") lines.erase(lines.begin());
    return lines;
}

// A local installation of the test's own, and the server's service, which the
// choice asks about, held too (in that order).
class LogsControlChoice : public testing::Test {
protected:
    LogsControlChoice() { RemoveServerService(); }
    void Install(bool program, const std::string& rootAttrs) {
        install.WriteKey(folder.Path());
        if (program) WriteFileBytes(folder.File("OrvellaServer.exe"), "");
        WriteFileBytes(folder.File("OrvellaServer.cfg"), testing_support::Cfg(rootAttrs, ""));
    }

    LocalInstall install;
    ServerServiceLock serviceLock;
    TempFolder folder;
};

// The server's own password decides; the stored one is not looked at.
TEST_F(LogsControlChoice, AnActiveServerIsAdministeredOnLineWithTheGivenPassword) {
    for (bool program : {true, false}) {
        SCOPED_TRACE(program ? "installed" : "not installed");
        standin::StandInServer server;
        server.ServeAdministration(RootId, AdminId);
        server.SetAdminPassword("Другой");
        Install(program, PortAttr(server.Port()) + " " + PasswordAttr(Password));
        {
            TOrvellaServerAdminControl control;
            std::unique_ptr<TDbLogsControl> logs = CreateLogsControl(control, "Другой");
            auto* online = dynamic_cast<TOnlineDbLogsControl*>(logs.get());
            ASSERT_TRUE(online);
            EXPECT_EQ(online->Server.get(), control.GetServer().get());
            EXPECT_EQ(online->Admin.get(), control.GetServerAdmin().get());
            EXPECT_EQ(Asked(server),
                      (std::vector<std::string>{"IOrvellaServer.AdminPasswordRequired", "IOrvellaServer.GetAdmin"}));
        }
        // A password the server refuses is its error; nothing more is asked.
        // (The stand-in serves one connection at a time: the first one has gone.)
        TOrvellaServerAdminControl again;
        EXPECT_EQ(MessageOf<net::ERemote>([&] { CreateLogsControl(again, Password); }),
                  "Ошибка сервера:\r\nWrong administrator password");
        const std::vector<std::string> asked = Asked(server);
        ASSERT_GE(asked.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(asked.end() - 3, asked.end()),
                  (std::vector<std::string>{"lookup OrvellaServer", "IOrvellaServer.AdminPasswordRequired",
                                            "IOrvellaServer.GetAdmin"}));
    }
}

TEST_F(LogsControlChoice, AnInstalledServerThatIsNotRunningIsAdministeredOffLineWithItsOwnPassword) {
    struct Case {
        const char* what;
        const char* stored;  // nullptr: none stored
        const char* given;
        bool offline;
    } cases[] = {
        {"the stored password", Password, Password, true},
        {"none stored, none given", nullptr, "", true},
        {"another case", Password, "пароль1", false},
        {"a prefix", Password, "Пароль", false},
        {"none given", Password, "", false},
        {"none stored, one given", nullptr, "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int port = FreeLoopbackPort();
        std::string attrs = PortAttr(port);
        if (c.stored) attrs.append(" ").append(PasswordAttr(c.stored));
        Install(true, attrs);
        const std::string config = ReadFileBytes(folder.File("OrvellaServer.cfg"));
        TOrvellaServerAdminControl control;
        if (c.offline) {
            std::unique_ptr<TDbLogsControl> logs = CreateLogsControl(control, c.given);
            auto* offline = dynamic_cast<TOfflineDbLogsControl*>(logs.get());
            ASSERT_TRUE(offline);
            EXPECT_EQ(offline->RootFolder, folder.Path());
        } else {
            EXPECT_EQ(MessageOf<rtl::Exception>([&] { CreateLogsControl(control, c.given); }), WrongPassword);
        }
        // Nothing was started or changed.
        EXPECT_FALSE(Accepts(port));
        EXPECT_EQ(ReadFileBytes(folder.File("OrvellaServer.cfg")), config);
        EXPECT_EQ(folder.FileCount(), 2);
    }
}

// Neither running nor installed: the server's stopped service is started, and
// the log is switched off through it.
TEST_F(LogsControlChoice, AServerNeitherRunningNorInstalledIsStartedAndAdministeredOnLine) {
    const int port = FreeLoopbackPort();
    TempFolder files;
    StandInOptions options;
    options.password = Password;
    options.stateFile = files.File("state.txt");
    options.journalFile = files.File("journal.txt");
    StandInService service(port, options);
    ASSERT_TRUE(service.Installed());
    Install(false, PortAttr(port));

    TOrvellaServerAdminControl control;
    std::unique_ptr<TDbLogsControl> logs = CreateLogsControl(control, Password);
    ASSERT_TRUE(dynamic_cast<TOnlineDbLogsControl*>(logs.get()));
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(ReadFileBytes(options.journalFile),
              "lookup OrvellaServer\r\nIOrvellaServer.AdminPasswordRequired\r\nIOrvellaServer.GetAdmin\r\n");

    // The information the server holds for a database, put there as anyone would.
    server_access::TServerXMLRequest request;
    request.Init(control.GetServer());
    rtl::ComPtr<rtl::IXmlDocument> info = rtl::CreateXmlDocument();
    info->LoadXML("<ExtraDbInfo><log name=\"Аудит\" enabled=\"True\"/></ExtraDbInfo>");
    request.SetExtraDbInformation("db1", info.get());
    logs->DisableLog("db1", "АУДИТ");
    standin::AdminState expected;
    expected.extraInfo = {{"db1", "<ExtraDbInfo><log name=\"Аудит\" enabled=\"False\"/></ExtraDbInfo>"}};
    EXPECT_EQ(standin::ParseState(ReadFileBytes(options.stateFile)), expected);
}

// ---- on-line ---------------------------------------------------------------------

// An active local server that asks for a password, and the on-line log control
// made for it.
class OnlineLogs : public LogsControlChoice {
protected:
    void SetUp() override {
        server.ServeAdministration(RootId, AdminId);
        server.SetAdminPassword(Password);
        Install(false, PortAttr(server.Port()));
        control.emplace();  // once the installation names the server
        logs = CreateLogsControl(*control, Password);
        ASSERT_TRUE(dynamic_cast<TOnlineDbLogsControl*>(logs.get()));
        ASSERT_EQ(Asked(server).size(), 2u);
    }
    // What DisableLog asked the server.
    std::vector<std::string> AskedNow() const {
        std::vector<std::string> lines = Asked(server);
        return {lines.begin() + 2, lines.end()};
    }
    static std::vector<std::string> GetAndSet(const std::string& id) {
        return {"IOrvellaServer.ProcessXMLRequest GetExtraDbInformation " + id,
                "IOrvellaServer.ProcessXMLRequest SetExtraDbInformation " + id};
    }
    static std::vector<std::string> GetOnly(const std::string& id) { return {GetAndSet(id)[0]}; }

    standin::StandInServer server;
    std::optional<TOrvellaServerAdminControl> control;
    std::unique_ptr<TDbLogsControl> logs;
};

TEST_F(OnlineLogs, TheFirstLogOfTheNameIgnoringCaseIsSentBackSwitchedOff) {
    // Every kind of node around the logs goes back as it came.
    const std::string others =
        "<sem-location driver=\"d\"><param name=\"ODBC DSN\">DSN</param></sem-location>"
        "text<![CDATA[c<d]]><!--note--><group><log name=\"яё\" enabled=\"True\"/></group>";
    const std::string logs3 = "<log name=\"ЯЁ\" enabled=\"True\" keep=\"k\"/><log name=\"яё\"/><log name=\"Аудит\"/>";
    const std::string info = "<ExtraDbInfo version=\"2\">" + others + logs3 + "</ExtraDbInfo>";
    struct Case {
        const char* what;
        const char* logName;
        std::string sent;  // the content sent back; empty: nothing sent
    } cases[] = {
        {"letters that fold only in Windows-1251", "яё",
         others + "<log name=\"ЯЁ\" enabled=\"False\" keep=\"k\"/><log name=\"яё\"/><log name=\"Аудит\"/>"},
        {"\"enabled\" appended when absent", "аудит",
         others + "<log name=\"ЯЁ\" enabled=\"True\" keep=\"k\"/><log name=\"яё\"/><log name=\"Аудит\" "
                  "enabled=\"False\"/>"},
        {"no log of the name", "Ауди", ""},
        {"a log deeper than the document element's children is not looked at", "group", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.SetExtraDbInformation("db1", info);
        const size_t before = server.XmlRequests().size();
        const size_t asked = Asked(server).size();
        logs->DisableLog("db1", c.logName);
        const std::vector<std::string> lines = Asked(server);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<ptrdiff_t>(asked), lines.end()),
                  c.sent.empty() ? GetOnly("db1") : GetAndSet("db1"));
        if (c.sent.empty()) {
            EXPECT_EQ(server.Administration().ExtraInfoOf("db1"), info);
            continue;
        }
        std::vector<standin::XmlRequest> read = server.XmlRequests();
        ASSERT_EQ(read.size(), before + 2);
        EXPECT_EQ(read[before + 1].content, c.sent);
        EXPECT_EQ(server.Administration().ExtraInfoOf("db1"), "<ExtraDbInfo>" + c.sent + "</ExtraDbInfo>");
    }
}

TEST_F(OnlineLogs, NothingIsSentWithoutTheLogOrADocument) {
    server.AddDatabase({"DB7", "<DB>", "held, no information"});
    server.SetExtraDbInformation("db1", "<ExtraDbInfo><log name=\"A\"/></ExtraDbInfo>");
    logs->DisableLog("DB7", "A");
    EXPECT_EQ(AskedNow(), GetOnly("DB7"));
    // Answers without a document element, scripted over the model.
    std::vector<std::string> expected = GetOnly("DB7");
    for (bool data : {false, true}) {
        for (const char* answer : {"", "<!-- none -->"}) {
            SCOPED_TRACE(std::string(data ? "data: " : "no data ") + answer);
            if (data)
                server.OnRequest().Data(answer).End();
            else
                server.OnRequest().End();
            logs->DisableLog("db1", "A");
            expected.push_back(GetOnly("db1")[0]);
            EXPECT_EQ(AskedNow(), expected);
        }
    }
    EXPECT_EQ(server.Administration().ExtraInfoOf("db1"), "<ExtraDbInfo><log name=\"A\"/></ExtraDbInfo>");
}

TEST_F(OnlineLogs, ServerErrorsPassAsRemoteErrors) {
    // A database the server does not know.
    EXPECT_EQ(MessageOf<net::ERemote>([&] { logs->DisableLog("db9", "A"); }),
              "Ошибка сервера:\r\nDatabase \"db9\" not found");
    EXPECT_EQ(AskedNow(), GetOnly("db9"));
    // The information refused.
    server.OnRequest().Data("<ExtraDbInfo><log name=\"A\"/></ExtraDbInfo>").End();
    server.OnRequest().Error("read only");
    EXPECT_EQ(MessageOf<net::ERemote>([&] { logs->DisableLog("db1", "A"); }), "Ошибка сервера:\r\nread only");
    EXPECT_EQ(AskedNow().size(), 3u);
}

TEST_F(OnlineLogs, EmptyArgumentsAreRefusedBeforeAnythingIsSent) {
    server.SetExtraDbInformation("", "<ExtraDbInfo><log enabled=\"True\"/></ExtraDbInfo>");
    server.SetExtraDbInformation("db1", "<ExtraDbInfo><log enabled=\"True\"/></ExtraDbInfo>");
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { logs->DisableLog("", "A"); }), NeedDbId);
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { logs->DisableLog("", ""); }), NeedDbId);
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { logs->DisableLog("db1", ""); }), NeedLogName);
    EXPECT_TRUE(AskedNow().empty());
}

}  // namespace
