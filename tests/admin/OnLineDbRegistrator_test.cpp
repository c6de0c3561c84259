#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AdminTests.h"
#include "admin/OrvellaDbRegistrators.h"
#include "net/SimpleNet.h"
#include "ovlib/GisLogs.h"
#include "rtl/Exceptions.h"
#include "support/OdbcTest.h"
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
using standin::ByteWriter;
using namespace testing_support;

constexpr int32_t kRoot = 1, kAdmin = 2;
const std::string kLocation = "<DB PATH=\"C:\\Данные\">";

std::string Str(const std::string& s) { return ByteWriter().I32(static_cast<int32_t>(s.size())).Bytes(s).Str(); }

// The server's answers: no password asked for, the administration object, the
// location check's status and the new database's identifier; XML requests served.
void ScriptServer(standin::StandInServer& server, int32_t status = 1) {
    server.AddObject("OrvellaServer", kRoot);
    server.OnCommand(kRoot, 7).Data(std::string(1, '\0')).End();
    server.OnCommand(kRoot, 6).Data(ByteWriter().I32(kAdmin).Str()).End();
    server.OnCommand(kAdmin, 4).Data(ByteWriter().I32(status).Str()).End();
    server.OnCommand(kAdmin, 1).Data("{DB-1}").End();
    server.ServeXmlRequests(kRoot);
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
        ScriptServer(server);
        control.SetServerName(server.Address());
        registrator = TDbRegistrator::CreateRegistrator(control, "Пароль");
        ASSERT_NE(nullptr, dynamic_cast<TOnLineDbRegistrator*>(registrator.get()));
    }
    std::string Params() const { return DsnParams("", tag_ + "Карты", driver_); }
    std::string Register(const std::string& request, const std::string& params = "") {
        std::string dbId;
        registrator->RegisterDb(FirstElement(request, params).get(), dbId);
        return dbId;
    }
    DsnSnapshot Mine() { return OwnDsns(TOdbcDsnKind::System); }

    standin::StandInServer server;
    admin::TOrvellaServerAdminControl control;
    std::unique_ptr<TDbRegistrator> registrator;
};

TEST_F(OnLineDbRegistrator, ChecksRegistersMakesTheDataSourceAndSendsTheSemLocation) {
    EXPECT_EQ("{DB-1}", Register(kDsnRequest, DsnParams("ignored", tag_ + "Карты", driver_)));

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
        {"OrvellaDBID", "REG_SZ {DB-1}"},
    };
    EXPECT_EQ(values, RegQuery(std::string("HKLM\\") + kOdbcIni + "\\" + dsn));
    EXPECT_TRUE(Listed(TOdbcDsnKind::System, dsn));

    const auto requests = server.XmlRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("SetExtraDbInformation", requests[0].root);
    EXPECT_EQ("{DB-1}", requests[0].id);
    EXPECT_TRUE(requests[0].declaration);
    EXPECT_EQ("<sem-location driver=\"Orvella ODBC\"><param name=\"ODBC DSN\">" + dsn +
                  "</param><param name=\"Scheme\">geo</param></sem-location>",
              requests[0].content);
    EXPECT_TRUE(CallsOf(server, kAdmin, 2).empty());
}

TEST_F(OnLineDbRegistrator, OnlyNoDatabaseAndALaterVersionRefuseTheLocation) {
    const std::string later =
        "Указанное Вами местоположение содержит базу данных Орвелла более поздней версии чем сервер данных. "
        "Для работы с этой базой данных Вам необходимо обновить сервер данных Орвелла.";
    struct Case {
        int32_t status;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {{0, "По заданным параметрам база данных не найдена"},
                          {5, later},
                          {1, ""},
                          {2, ""},
                          {3, ""},
                          {4, ""},
                          {6, ""},
                          {-1, ""}};
    const std::string request = R"(<R><RegisterDb><SpatialData><Param Name="PATH">C:\Данные</Param></SpatialData>
                                   </RegisterDb></R>)";
    size_t registered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.OnCommand(kAdmin, 4).Data(ByteWriter().I32(c.status).Str()).End();
        EXPECT_EQ(c.message.empty() ? "(no error)" : c.message, MessageOf<rtl::Exception>([&] { Register(request); }));
        registered += c.message.empty();
        EXPECT_EQ(registered, CallsOf(server, kAdmin, 1).size());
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
        EXPECT_EQ("{DB-1}", Register(request));
        EXPECT_EQ(Str(kLocation) + Str(c.caption), CallsOf(server, kAdmin, 1).back().payload);
        const auto requests = server.XmlRequests();
        ASSERT_EQ(before + (c.content.empty() ? 0 : 1), requests.size());
        if (!c.content.empty()) {
            EXPECT_EQ(c.content, requests.back().content);
        }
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
// registration away again; the caller gets the failure itself. The undo's own
// failure goes to the error log.
TEST_F(OnLineDbRegistrator, AFailureAfterTheRegistrationIsUndone) {
    TempFolder logs;
    ProcessLogs processLogs(logs.File("errors.log"));
    struct Case {
        const char* what;
        bool closeAtExtraInfo;  // else the server refuses it
        bool refuseUndo;
        std::string message, logged;
        size_t unregisters;  // the undo's UnRegisterDb that reached the server
    };
    const Case cases[] = {
        {"the extra information is refused", false, false, "Ошибка сервера:\r\nno extra", "", 1},
        {"and so is the undo's UnRegisterDb", false, true, "Ошибка сервера:\r\nno extra",
         "Undo of the registration of database \"{DB-1}\": unregistering failed: Ошибка сервера:\r\nstays", 1},
        {"the connection closes at the extra information", true, false, "",
         "Undo of the registration of database \"{DB-1}\": unregistering failed: ", 0},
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
        const size_t unregisters = CallsOf(server, kAdmin, 2).size();

        std::string message = "(no error)";
        try {
            Register(kDsnRequest, Params());
        } catch (const net::ERemote& e) {
            message = e.Message();
        } catch (const rtl::Exception& e) {
            message = "transport: " + e.Message();
        }
        if (c.closeAtExtraInfo) {
            EXPECT_EQ(0u, message.find("transport: ")) << message;
        } else {
            EXPECT_EQ(c.message, message);
        }
        EXPECT_EQ(before, Mine()) << ToString(Mine());
        EXPECT_EQ(c.unregisters, CallsOf(server, kAdmin, 2).size() - unregisters);
        if (c.unregisters) {
            EXPECT_EQ("{DB-1}", CallsOf(server, kAdmin, 2).back().payload);
        }
        const std::string log = ReadFileBytes(logs.File("errors.log"));
        if (c.logged.empty()) {
            EXPECT_EQ("(missing)", log);
        } else {
            EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        }
        if (c.closeAtExtraInfo) break;  // the connection is gone
    }
}

TEST_F(OnLineDbRegistrator, UnRegisterDbAsksTheServerThenDeletesTheDataSources) {
    WriteDsn(TOdbcDsnKind::System, tag_ + "a", {{"OrvellaDBID", "{DB-7}"}});
    WriteDsn(TOdbcDsnKind::System, tag_ + "b", {{"OrvellaDBID", "{db-7}"}});
    WriteDsn(TOdbcDsnKind::System, tag_ + "c", {{"OrvellaDBID", "{DB-8}"}});
    const DsnSnapshot all = Mine();

    // Refused by the server: the data sources stay.
    server.OnCommand(kAdmin, 2).Error("unknown database");
    EXPECT_EQ("Ошибка сервера:\r\nunknown database",
              MessageOf<net::ERemote>([&] { registrator->UnRegisterDb("{DB-7}"); }));
    EXPECT_EQ(all, Mine());
    // An empty identifier is refused before the server is asked.
    const size_t asked = CallsOf(server, kAdmin, 2).size();
    EXPECT_EQ("Database ID is empty: data sources are looked up only by a non-empty ID",
              MessageOf<rtl::Exception>([&] { registrator->UnRegisterDb(""); }));
    EXPECT_EQ(asked, CallsOf(server, kAdmin, 2).size());
    EXPECT_EQ(all, Mine());

    server.OnCommand(kAdmin, 2).End();
    registrator->UnRegisterDbElement(FirstElement(R"(<R><UnRegisterDb ID="{DB-7}"/></R>)", "", "UnRegisterDb").get());
    EXPECT_EQ("{DB-7}", CallsOf(server, kAdmin, 2).back().payload);
    EXPECT_EQ(std::vector<std::string>{tag_ + "c"}, Mine().keys);
}

TEST_F(OnLineDbRegistrator, ChangeDbGeneratorSendsTheRequestAndNamesTheBaseOnFailure) {
    auto& online = static_cast<TOnLineDbRegistrator&>(*registrator);
    online.ChangeDbGenerator("a\"b");
    auto requests = server.XmlRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("ChangeDbGenerator", requests[0].root);
    EXPECT_EQ("a\"b", requests[0].id);
    EXPECT_FALSE(requests[0].declaration);

    server.OnCommand(kRoot, 8).Error("no generator");
    EXPECT_EQ("Can't change generator for base \"{DB-2}\"\r\nError: Ошибка сервера:\r\nno generator",
              MessageOf<rtl::Exception>([&] { online.ChangeDbGenerator("{DB-2}"); }));
}

}  // namespace
