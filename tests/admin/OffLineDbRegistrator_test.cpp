#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "admin/OrvellaDbRegistrators.h"
#include "ovlib/ProgConfigs.h"
#include "rtl/Exceptions.h"
#include "support/OdbcTest.h"
#include "support/TestUtils.h"
#include "AdminTests.h"

namespace {

using admin::TOffLineDbRegistrator;
using ovlib::TOdbcDsnKind;
using admin_tests::DsnParams;
using admin_tests::FirstElement;
using admin_tests::kDsnRequest;
using namespace testing_support;

// A server configuration as the configuration layer writes it, with entries inside.
std::string Config(const std::string& entries = "") {
    return testing_support::Cfg("port=\"3060\"", entries);
}
std::string Startup(const std::string& id, const std::string& caption, const std::string& location,
                    const std::string& inner = "") {
    return "<startup id=\"" + id + "\" caption=\"" + caption + "\">" + inner + "<![CDATA[" + location +
           "]]></startup>";
}
const std::string kLocation = "<DB PATH=\"C:\\Данные\">";

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The install folder holds the server configuration, so nothing reaches all
// users' application data.
class OffLineDbRegistrator : public OdbcTest {
protected:
    void SetUp() override {
        OdbcTest::SetUp();
        WriteFileBytes(CfgPath(), Config());
    }
    std::string CfgPath() const { return folder.File("OrvellaServer.cfg"); }
    std::string Cfg() const { return ReadFileBytes(CfgPath()); }
    std::string Params(const std::string& id) const { return DsnParams(id, tag_ + "Карты", driver_); }
    void Register(const std::string& request, const std::string& params = "") {
        TOffLineDbRegistrator registrator(folder.Path());
        std::string dbId = "kept";
        registrator.RegisterDb(FirstElement(request, params).get(), dbId);
        EXPECT_EQ("kept", dbId);
    }
    DsnSnapshot Mine() { return OwnDsns(TOdbcDsnKind::System); }

    TempFolder folder;
};

TEST_F(OffLineDbRegistrator, TheConfigurationIsTheInstallFoldersReadOnFirstUse) {
    TOffLineDbRegistrator registrator(folder.Path());
    EXPECT_EQ(CfgPath(), registrator.Config->FilePath);
    EXPECT_TRUE(registrator.ConfigExists());
    EXPECT_FALSE(registrator.Config->Loaded);
    DeleteFileA(CfgPath().c_str());
    EXPECT_FALSE(registrator.ConfigExists());
}

TEST_F(OffLineDbRegistrator, AnIdAndSpatialDataGiveAnEntryCaptionedByItsId) {
    Register(R"(<R><RegisterDb ID="db1"><SpatialData><Param Name="PATH">C:\Данные</Param></SpatialData>
                </RegisterDb></R>)");
    EXPECT_EQ(Config(Startup("db1", "db1", kLocation)), Cfg());
    EXPECT_EQ(DsnSnapshot{}, Mine());
    // Entries go after what is there; an empty caption is a caption.
    Register(R"(<R><RegisterDb ID="Db1" Caption=""><SpatialData><Param Name="A">1</Param></SpatialData>
                </RegisterDb></R>)");
    EXPECT_EQ(Config(Startup("db1", "db1", kLocation) + "<startup id=\"Db1\"><![CDATA[<DB A=\"1\">]]></startup>"),
              Cfg());
}

TEST_F(OffLineDbRegistrator, SemDataMakesADataSourceThatTheSemLocationNames) {
    // The requested name is taken: the new data source gets a free one.
    WriteDsn(TOdbcDsnKind::System, tag_ + "Карты", {{"OrvellaDBID", "other"}});
    Register(kDsnRequest, Params("db1"));
    const std::string created = tag_ + "Карты01";
    EXPECT_EQ(Config(Startup("db1", "Карты", kLocation,
                             "<sem-location driver=\"Orvella ODBC\"><param name=\"ODBC DSN\"><![CDATA[" + created +
                                 "]]></param><param name=\"Scheme\"><![CDATA[geo]]></param><![CDATA[]]>"
                                 "</sem-location>")),
              Cfg());
    const std::map<std::string, std::string> values = {
        {"Driver", "REG_SZ C:\\windows\\system32\\ovtestdrv.dll"},
        {"Server", "REG_SZ main"},
        {"OrvellaDBID", "REG_SZ db1"},
    };
    EXPECT_EQ(values, RegQuery(std::string("HKLM\\") + kOdbcIni + "\\" + created));
    EXPECT_TRUE(Listed(TOdbcDsnKind::System, created));
}

TEST_F(OffLineDbRegistrator, TheSameIdTwiceIsRefusedByTheSecondCaption) {
    Register(kDsnRequest, Params("db1"));
    const std::string file = Cfg();
    const DsnSnapshot dsns = Mine();
    const std::string again = R"(<R><RegisterDb ID="db1" Caption="Вторая"><SpatialData><Param Name="A">1</Param>
                                 </SpatialData></RegisterDb></R>)";
    EXPECT_EQ("Database \"Вторая\" already registred", MessageOf<rtl::Exception>([&] { Register(again); }));
    EXPECT_EQ(file, Cfg());
    EXPECT_EQ(dsns, Mine());
}

// Whatever fails, the file keeps the entries it had and no data source made for
// the failed entry stays.
TEST_F(OffLineDbRegistrator, AFailureLeavesNeitherTheEntryNorItsDataSource) {
    const std::string noDriver = R"(<R><RegisterDb ID="db2"><SpatialData><Param Name="A">1</Param></SpatialData>
      <SemData><Param Name="ODBC DSN">%DSN%<Param Name="Driver">%DRIVER%</Param></Param></SemData></RegisterDb></R>)";
    struct Case {
        const char* what;
        std::string request, params, message;
        bool readOnly = false;
    };
    const Case cases[] = {
        {"no ID", R"(<R><RegisterDb><SpatialData><Param Name="A">1</Param></SpatialData></RegisterDb></R>)", "",
         "Не задан атрибут \"ID\""},
        {"no SpatialData", R"(<R><RegisterDb ID="db2"/></R>)", "", "Can't find spatial params"},
        {"a caption with a line break",
         "<R><RegisterDb ID=\"db2\" Caption=\"a&#13;&#10;b\"><SpatialData><Param Name=\"A\">1</Param>"
         "</SpatialData></RegisterDb></R>",
         "", "Строковой атрибут \"caption\" не может содержать спец. символы."},
        {"SemData without Driver, after the data source was made", noDriver, Params("db2"),
         "Не задан атрибут \"Driver\""},
        {"a driver that is not installed", kDsnRequest, DsnParams("db2", tag_ + "Карты", tag_ + "no driver"),
         "Ошибка добавления ODBC DSN (" + tag_ + "Карты): "},
        // The save that ends the update fails once the data source is there.
        {"a read-only configuration", kDsnRequest, Params("db2"), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Register(R"(<R><RegisterDb ID="db1"><SpatialData><Param Name="PATH">C:\Данные</Param></SpatialData>
                    </RegisterDb></R>)");
        const std::string file = Cfg();
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesA(CfgPath().c_str(), FILE_ATTRIBUTE_READONLY));
        }
        const std::string message = MessageOf<rtl::Exception>([&] { Register(c.request, c.params); });
        if (c.readOnly) {
            EXPECT_NE(std::string::npos, message.find(CfgPath())) << message;
            SetFileAttributesA(CfgPath().c_str(), FILE_ATTRIBUTE_NORMAL);
        } else {
            EXPECT_EQ(c.message, message.substr(0, c.message.size())) << message;
        }
        EXPECT_EQ(file, Cfg());
        EXPECT_EQ(DsnSnapshot{}, Mine()) << ToString(Mine());
        EXPECT_EQ(1, folder.FileCount());  // nothing half-written beside it
        WriteFileBytes(CfgPath(), Config());
    }
}

TEST_F(OffLineDbRegistrator, AMalformedConfigurationIsReportedAndNeverRewritten) {
    const std::string broken = std::string(ConfigDeclaration) + "<config port=\"3060\"><startup id=\"db1\">";
    WriteFileBytes(CfgPath(), broken);
    for (const bool unregister : {false, true}) {
        SCOPED_TRACE(unregister ? "UnRegisterDb" : "RegisterDb");
        TOffLineDbRegistrator registrator(folder.Path());
        EXPECT_THROW(
            {
                std::string dbId;
                if (unregister)
                    registrator.UnRegisterDb("db1");
                else
                    registrator.RegisterDb(FirstElement(kDsnRequest, Params("db2")).get(), dbId);
            },
            ovlib::EConfigError);
        EXPECT_EQ(broken, Cfg());
        EXPECT_EQ(DsnSnapshot{}, Mine());
    }
}

TEST_F(OffLineDbRegistrator, UnRegisterDbRemovesTheEntryAndTheDataSourcesOfTheId) {
    Register(kDsnRequest, Params("db1"));
    Register(kDsnRequest, Params("db2"));
    WriteDsn(TOdbcDsnKind::System, tag_ + "more", {{"OrvellaDBID", "DB1"}});  // IDs of data sources ignore case
    WriteDsn(TOdbcDsnKind::System, tag_ + "unknown", {{"OrvellaDBID", "db3"}});
    WriteDsn(TOdbcDsnKind::User, tag_ + "user", {{"OrvellaDBID", "db1"}});
    const std::string withBoth = Cfg();
    const std::string db2Entry = withBoth.substr(withBoth.find("<startup id=\"db2\""));

    TOffLineDbRegistrator registrator(folder.Path());
    registrator.UnRegisterDbElement(FirstElement(R"(<R><UnRegisterDb ID="db1"/></R>)", "", "UnRegisterDb").get());
    EXPECT_EQ(std::string(ConfigDeclaration) + "<config port=\"3060\">" + db2Entry, Cfg());
    EXPECT_EQ(Sorted({tag_ + "Карты01", tag_ + "unknown"}), Mine().keys);
    EXPECT_TRUE(Listed(TOdbcDsnKind::User, tag_ + "user"));

    // An identifier the file does not hold: its data sources still go and the
    // file stays as it is. Entries compare exactly, data sources ignoring case.
    for (const char* id : {"db3", "DB2"}) registrator.UnRegisterDb(id);
    EXPECT_EQ(std::string(ConfigDeclaration) + "<config port=\"3060\">" + db2Entry, Cfg());
    EXPECT_EQ(DsnSnapshot{}, Mine()) << ToString(Mine());
}

// An empty identifier would match the first entry that has none: it is refused
// before the file or a data source is touched.
TEST_F(OffLineDbRegistrator, AnEmptyIdIsRefusedBeforeAnythingIsTouched) {
    const std::string file = Config("<startup caption=\"no id\"><![CDATA[<DB A=\"1\">]]></startup>" +
                                    Startup("db1", "db1", kLocation));
    WriteFileBytes(CfgPath(), file);
    WriteDsn(TOdbcDsnKind::System, tag_ + "noid", {{"OrvellaDBID", ""}});
    const DsnSnapshot dsns = Mine();
    TOffLineDbRegistrator registrator(folder.Path());
    EXPECT_EQ("Database ID is empty: data sources are looked up only by a non-empty ID",
              MessageOf<rtl::Exception>([&] { registrator.UnRegisterDb(""); }));
    EXPECT_FALSE(registrator.Config->Loaded);
    EXPECT_EQ(file, Cfg());
    EXPECT_EQ(dsns, Mine());
}

}  // namespace
