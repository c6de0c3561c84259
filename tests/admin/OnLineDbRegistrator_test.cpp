#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AdminTests.h"
#include "admin/OrvellaDbRegistrators.h"
#include "net/SimpleNet.h"
#include "net/WsaUtils.h"
#include "ovlib/GisLogs.h"
#include "rtl/Exceptions.h"
#include "rtl/Registry.h"
#include "support/LocalInstall.h"
#include "support/OdbcTest.h"
#include "support/StandInProgram.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace {

using admin::TDbRegistrator;
using admin::TOnLineDbRegistrator;
using admin_tests::CallsOf;
using admin_tests::DsnParams;
using admin_tests::FirstElement;
using admin_tests::kDsnRequest;
using ovlib::TOdbcDsnKind;
using standin::AdminState;
using standin::ByteWriter;
using standin::RegisteredDb;
using namespace testing_support;

constexpr int32_t kRoot = admin_tests::kRootId, kAdmin = admin_tests::kAdminId;
const std::string kLocation = "<DB PATH=\"C:\\Данные\">";
const std::string& kPassword = admin_tests::kAdminPassword;
const std::string kLaterVersion =
    "Указанное Вами местоположение содержит базу данных Орвелла более поздней версии чем сервер данных. "
    "Для работы с этой базой данных Вам необходимо обновить сервер данных Орвелла.";

std::string Str(const std::string& s) { return ByteWriter().I32(static_cast<int32_t>(s.size())).Bytes(s).Str(); }

// The administration model holding a database already, with its extra information.
void ServeModelWithADatabase(standin::StandInServer& server) {
    admin_tests::ServeModel(server);
    server.AddDatabase({"DB0", "<DB PATH=\"C:\\Старые\">", "Старая"});
    server.SetExtraDbInformation("DB0", "<ExtraDbInfo><sem-location driver=\"d\"/></ExtraDbInfo>");
}

// The process's logs for one test, the error log in the file given.
struct ProcessLogs {
    explicit ProcessLogs(const std::string& errorLog) {
        ovlib::InitializeLogs();
        ovlib::ErrorLog()->SetFileName(errorLog);
    }
    ~ProcessLogs() { ovlib::FinalizeLogs(); }
};

// A registrator for a stand-in reached by its address, as a batch element naming
// it makes one.
class OnLineDbRegistrator : public OdbcTest {
protected:
    void SetUp() override {
        OdbcTest::SetUp();
        ServeModelWithADatabase(server);
        control.SetServerName(server.Address());
        registrator = TDbRegistrator::CreateRegistrator(control, kPassword);
        ASSERT_NE(nullptr, dynamic_cast<TOnLineDbRegistrator*>(registrator.get()));
    }
    std::string Params() const { return DsnParams("", tag_ + "Карты", driver_); }
    // The identifier is set once the server has given it, also when a later step fails.
    void Register(const std::string& request, const std::string& params, std::string& dbId) {
        registrator->RegisterDb(FirstElement(request, params).get(), dbId);
    }
    std::string Register(const std::string& request, const std::string& params = "") {
        std::string dbId;
        Register(request, params, dbId);
        return dbId;
    }
    DsnSnapshot Mine() { return OwnDsns(TOdbcDsnKind::System); }

    standin::StandInServer server;
    admin::TOrvellaServerAdminControl control;
    std::unique_ptr<TDbRegistrator> registrator;
};

TEST_F(OnLineDbRegistrator, ChecksRegistersMakesTheDataSourceAndSendsTheSemLocation) {
    EXPECT_EQ("DB1", Register(kDsnRequest, DsnParams("ignored", tag_ + "Карты", driver_)));

    const auto checks = CallsOf(server, kAdmin, 4);
    ASSERT_EQ(1u, checks.size());
    EXPECT_EQ(kLocation, checks[0].payload);
    const auto registrations = CallsOf(server, kAdmin, 1);
    ASSERT_EQ(1u, registrations.size());
    EXPECT_EQ(Str(kLocation) + Str("Карты"), registrations[0].payload);

    const std::string dsn = tag_ + "Карты";
    const std::map<std::string, std::string> values = {
        {"Driver", "REG_SZ C:\\windows\\system32\\ovtestdrv.dll"},
        {"Server", "REG_SZ main"},
        {"OrvellaDBID", "REG_SZ DB1"},
    };
    EXPECT_EQ(values, RegQuery(std::string("HKLM\\") + kOdbcIni + "\\" + dsn));
    EXPECT_TRUE(Listed(TOdbcDsnKind::System, dsn));

    const auto requests = server.XmlRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("SetExtraDbInformation", requests[0].root);
    EXPECT_TRUE(requests[0].declaration);
    const AdminState state = server.Administration();
    ASSERT_EQ(2u, state.databases.size());
    EXPECT_EQ((RegisteredDb{"DB1", kLocation, "Карты"}), state.databases[1]);
    EXPECT_EQ("<ExtraDbInfo><sem-location driver=\"Orvella ODBC\"><param name=\"ODBC DSN\">" + dsn +
                  "</param><param name=\"Scheme\">geo</param></sem-location></ExtraDbInfo>",
              state.ExtraInfoOf("DB1").value_or("(none)"));
}

TEST_F(OnLineDbRegistrator, OnlyNoDatabaseAndALaterVersionRefuseTheLocation) {
    struct Case {
        int32_t status;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {{0, "По заданным параметрам база данных не найдена"},
                          {5, kLaterVersion},
                          {1, ""},
                          {2, ""},
                          {3, ""},
                          {4, ""},
                          {6, ""},
                          {-1, ""}};
    const std::string request = R"(<R><RegisterDb><SpatialData><Param Name="PATH">C:\Данные</Param></SpatialData>
                                   </RegisterDb></R>)";
    size_t held = server.Administration().databases.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.SetLocationStatus(c.status);
        EXPECT_EQ(c.message.empty() ? "(no error)" : c.message, MessageOf<rtl::Exception>([&] { Register(request); }));
        held += c.message.empty();
        EXPECT_EQ(held, server.Administration().databases.size());
    }
    EXPECT_TRUE(server.XmlRequests().empty());
}

TEST_F(OnLineDbRegistrator, CaptionsAndWhatSemDataAsksFor) {
    struct Case {
        const char* what;
        std::string attrs, semData;
        std::string caption;  // registered
        std::string content;  // of the extra information; empty: none sent
    };
    const Case cases[] = {
        {"no Caption, no SemData", "", "", "Новая база данных", ""},
        {"an empty Caption is one", " Caption=\"\"", "", "", ""},
        {"a SemData without items sends nothing", "", "<SemData Driver=\"d\"/>", "Новая база данных", ""},
        {"ODBC DSN without nested items: no data source, every item copied", "",
         "<SemData Driver=\"d\"><Param Name=\"ODBC DSN\">Карты</Param><Param Name=\"A\">{{null}}</Param></SemData>",
         "Новая база данных",
         "<sem-location driver=\"d\"><param name=\"ODBC DSN\">Карты</param><param name=\"A\"></param></sem-location>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string request = "<R><RegisterDb" + c.attrs + ">" + c.semData +
                                    "<SpatialData><Param Name=\"PATH\">C:\\Данные</Param></SpatialData></RegisterDb></R>";
        const size_t before = server.XmlRequests().size();
        const std::string dbId = Register(request);
        const AdminState state = server.Administration();
        ASSERT_TRUE(state.FindDatabase(dbId));
        EXPECT_EQ((RegisteredDb{dbId, kLocation, c.caption}), *state.FindDatabase(dbId));
        EXPECT_EQ(before + (c.content.empty() ? 0 : 1), server.XmlRequests().size());
        EXPECT_EQ(c.content.empty() ? "(none)" : "<ExtraDbInfo>" + c.content + "</ExtraDbInfo>",
                  state.ExtraInfoOf(dbId).value_or("(none)"));
        EXPECT_EQ(DsnSnapshot{}, Mine());
    }
}

TEST_F(OnLineDbRegistrator, NoSpatialDataFailsBeforeAnyCall) {
    const size_t journalled = server.Journal().size();
    EXPECT_EQ("Can't find spatial params", MessageOf<rtl::Exception>([&] {
                  Register("<R><RegisterDb><SemData Driver=\"d\"><Param Name=\"ODBC DSN\">%DSN%<Param "
                           "Name=\"Driver\">%DRIVER%</Param></Param></SemData></RegisterDb></R>",
                           Params());
              }));
    EXPECT_EQ(journalled, server.Journal().size());
    EXPECT_EQ(DsnSnapshot{}, Mine());
}

// A failure after the registration takes the new data source and the
// registration away again; the caller gets the failure itself. An undo step that
// fails goes to the error log, and the other step still runs.
TEST_F(OnLineDbRegistrator, AFailureAfterTheRegistrationIsUndone) {
    TempFolder logs;
    ProcessLogs processLogs(logs.File("errors.log"));
    struct Case {
        const char* what;
        bool closeAtExtraInfo;  // else the server refuses it
        bool refuseUndo;
        std::string message;  // the caller's; empty: a transport failure
        std::string logged;   // empty: nothing
        bool kept;            // the server still holds the new database
    };
    const Case cases[] = {
        {"the extra information is refused", false, false, "Ошибка сервера:\r\nno extra", "", false},
        {"and so is the undo's UnRegisterDb", false, true, "Ошибка сервера:\r\nno extra",
         ": unregistering failed: Ошибка сервера:\r\nstays", true},
        {"the connection closes at the extra information", true, false, "", ": unregistering failed: ", true},
    };
    // A data source of the requested name that was there before: left alone.
    WriteDsn(TOdbcDsnKind::System, tag_ + "Карты", {{"OrvellaDBID", "other"}});
    const DsnSnapshot before = Mine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA(logs.File("errors.log").c_str());
        if (c.closeAtExtraInfo)
            server.OnCommand(kRoot, 8).Close();
        else
            server.OnCommand(kRoot, 8).Error("no extra");
        if (c.refuseUndo) server.OnCommand(kAdmin, 2).Error("stays");

        std::string dbId, message = "(no error)";
        try {
            Register(kDsnRequest, Params(), dbId);
        } catch (const net::ERemote& e) {
            message = e.Message();
        } catch (const rtl::Exception& e) {
            message = "transport: " + e.Message();
        }
        if (c.message.empty()) {
            EXPECT_EQ(0u, message.find("transport: ")) << message;
        } else {
            EXPECT_EQ(c.message, message);
        }
        ASSERT_NE("", dbId);
        EXPECT_EQ(c.kept, server.Administration().FindDatabase(dbId) != nullptr);
        EXPECT_EQ(before, Mine()) << ToString(Mine());
        const std::string log = ReadFileBytes(logs.File("errors.log"));
        if (c.logged.empty()) {
            EXPECT_EQ("(missing)", log);
        } else {
            EXPECT_NE(std::string::npos,
                      log.find("Undo of the registration of database \"" + dbId + "\"" + c.logged))
                << log;
        }
    }
}

TEST_F(OnLineDbRegistrator, UnRegisterDbAsksTheServerThenDeletesTheDataSources) {
    server.AddDatabase({"DB7", "<DB A=\"7\">", "Семь"});
    WriteDsn(TOdbcDsnKind::System, tag_ + "a", {{"OrvellaDBID", "DB7"}});
    WriteDsn(TOdbcDsnKind::System, tag_ + "b", {{"OrvellaDBID", "db7"}});
    WriteDsn(TOdbcDsnKind::System, tag_ + "c", {{"OrvellaDBID", "DB8"}});
    WriteDsn(TOdbcDsnKind::System, tag_ + "d", {{"OrvellaDBID", "DB9"}});
    const DsnSnapshot all = Mine();
    const AdminState held = server.Administration();

    // Refused by the server: the data sources stay.
    EXPECT_EQ("Ошибка сервера:\r\nDatabase \"DB9\" not found",
              MessageOf<net::ERemote>([&] { registrator->UnRegisterDb("DB9"); }));
    EXPECT_EQ(all, Mine());
    // An empty identifier is refused before the server is asked.
    const size_t journalled = server.Journal().size();
    EXPECT_EQ("Database ID is empty: data sources are looked up only by a non-empty ID",
              MessageOf<rtl::Exception>([&] { registrator->UnRegisterDb(""); }));
    EXPECT_EQ(journalled, server.Journal().size());
    EXPECT_EQ(all, Mine());
    EXPECT_EQ(held, server.Administration());

    registrator->UnRegisterDbElement(FirstElement(R"(<R><UnRegisterDb ID="DB7"/></R>)", "", "UnRegisterDb").get());
    EXPECT_FALSE(server.Administration().FindDatabase("DB7"));
    EXPECT_TRUE(server.Administration().FindDatabase("DB0"));
    EXPECT_EQ((std::vector<std::string>{tag_ + "c", tag_ + "d"}), Mine().keys);
}

TEST_F(OnLineDbRegistrator, ChangeDbGeneratorSendsTheRequestAndNamesTheBaseOnFailure) {
    auto& online = static_cast<TOnLineDbRegistrator&>(*registrator);
    online.ChangeDbGenerator("a\"b");
    EXPECT_EQ(std::vector<std::string>{"a\"b"}, server.Administration().generatorChanges);
    ASSERT_EQ(1u, server.XmlRequests().size());
    EXPECT_FALSE(server.XmlRequests()[0].declaration);

    server.OnCommand(kRoot, 8).Error("no generator");
    EXPECT_EQ("Can't change generator for base \"DB0\"\r\nError: Ошибка сервера:\r\nno generator",
              MessageOf<rtl::Exception>([&] { online.ChangeDbGenerator("DB0"); }));
}

// ---- faults ------------------------------------------------------------------------

// The local server installed, its configuration naming the stand-in's port and
// storing the password, no service: a registration goes to it on-line.
class LocalRegistrationFault : public OdbcTest {
protected:
    void SetUp() override {
        OdbcTest::SetUp();
        // Every ODBC installation has its data-source list; a data source that
        // could not be made may leave the list's key, never an entry in it.
        rtl::RegistryKey list;
        ASSERT_EQ(ERROR_SUCCESS, list.Create(HKEY_LOCAL_MACHINE, kDsnList));
    }

    LocalInstall install;
    ServerServiceLock serviceLock;
    TempFolder folder;
};

// One "RegisterDb" element (spatial parameters; "SemData" with "Driver" and an
// "ODBC DSN" with nested parameters) to the local stand-in, one fault a row. After each,
// the server, the data sources and the configuration file are as before.
TEST_F(LocalRegistrationFault, EachFaultLeavesEverythingAsItWas) {
    RemoveServerService();
    enum Kind { Text, Remote, Transport };
    using Inject = std::function<void(standin::StandInServer&)>;
    struct Row {
        const char* step;
        const char* fault;
        Inject inject;
        Kind kind;
        std::string message;  // Text: how it begins; Remote: the server's text
        std::string password = kPassword;
        std::string driver = "";  // empty: the installed test driver
    };
    const Row rows[] = {
        {"connection", "closed on accept", [](auto& s) { s.OnAccept().Close(); }, Transport, ""},
        {"root lookup", "server error", [](auto& s) { s.OnCommand(0, -1).Error("No root"); }, Remote, "No root"},
        {"command 7", "server error", [](auto& s) { s.OnCommand(kRoot, 7).Error("Busy"); }, Remote, "Busy"},
        {"command 7", "close", [](auto& s) { s.OnCommand(kRoot, 7).Close(); }, Transport, ""},
        {"GetAdmin", "wrong password", [](auto&) {}, Remote, "Wrong administrator password", "Другой1"},
        {"CheckDbLocation", "0", [](auto& s) { s.SetLocationStatus(0); }, Text,
         "По заданным параметрам база данных не найдена"},
        {"CheckDbLocation", "5", [](auto& s) { s.SetLocationStatus(5); }, Text, kLaterVersion},
        {"CheckDbLocation", "error", [](auto& s) { s.OnCommand(kAdmin, 4).Error("No check"); }, Remote, "No check"},
        {"RegisterDb", "server error", [](auto& s) { s.OnCommand(kAdmin, 1).Error("Full"); }, Remote, "Full"},
        {"data source", "driver not installed", [](auto&) {}, Text, "Ошибка добавления ODBC DSN (" + tag_ + "Карты)",
         kPassword, tag_ + "no driver"},
        {"SetExtraDbInformation", "server error", [](auto& s) { s.OnCommand(kRoot, 8).Error("No extra"); }, Remote,
         "No extra"},
    };
    int held = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.step) + ": " + row.fault);
        const int failures = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        standin::StandInServer server;
        ServeModelWithADatabase(server);
        row.inject(server);
        admin_tests::InstallLocalServer(
            install, folder,
            admin_tests::ServerConfig(admin_tests::PortAttr(server.Port()) + " " + admin_tests::PasswordAttr(kPassword)));
        const AdminState state = server.Administration();
        const DsnSnapshot dsns = TakeDsnSnapshot(TOdbcDsnKind::System);
        const std::string cfg = ReadFileBytes(folder.File("OrvellaServer.cfg"));

        Kind kind = Text;
        std::string message = "(no error)";
        try {
            TDbRegistrator::RegisterLocalServerDbs(
                kDsnRequest, DsnParams("", tag_ + "Карты", row.driver.empty() ? driver_ : row.driver, row.password));
        } catch (const net::ERemote& e) {
            kind = Remote, message = e.Message();
        } catch (const net::ESimpleNet& e) {
            kind = Transport, message = e.Message();
        } catch (const net::EWSA& e) {
            kind = Transport, message = e.Message();
        } catch (const rtl::Exception& e) {
            message = e.Message();
        }
        EXPECT_EQ(row.kind, kind) << message;
        if (row.kind == Remote) {
            EXPECT_EQ("Ошибка сервера:\r\n" + row.message, message);
        } else if (row.kind == Text) {
            EXPECT_EQ(row.message, message.substr(0, row.message.size())) << message;
        }
        EXPECT_EQ(std::string::npos, message.find(row.password)) << message;
        EXPECT_EQ(state, server.Administration()) << FormatState(server.Administration());
        EXPECT_EQ(dsns, TakeDsnSnapshot(TOdbcDsnKind::System)) << ToString(TakeDsnSnapshot(TOdbcDsnKind::System));
        EXPECT_EQ(cfg, ReadFileBytes(folder.File("OrvellaServer.cfg")));
        held += testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failures;
    }
    std::printf("fault table: %d of %zu rows leave everything as it was\n", held, std::size(rows));
    EXPECT_EQ(static_cast<int>(std::size(rows)), held);
}

}  // namespace
