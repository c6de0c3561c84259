#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "admin/OrvellaDbRegistrators.h"
#include "ovlib/ODBCUtils.h"
#include "ovlib/ProgConfigs.h"
#include "ovlib/RefObjects.h"
#include "rtl/Exceptions.h"
#include "rtl/Xml.h"
#include "support/LocalInstall.h"
#include "support/OdbcTest.h"
#include "support/TestUtils.h"

namespace {

using admin::TDbRegistrator;
using ovlib::TOdbcDsnKind;
using rtl::ComPtr;
using namespace testing_support;

constexpr const char* ClientNotFound = "Ошибка регистрации базы данных, не найден клиент ГИС Орвелла";
constexpr const char* NoId = "Не задан атрибут \"ID\"";

// A client configuration holding entries.
std::string Cfg(const std::string& entries) { return testing_support::Cfg("", entries); }

// The number of live configurations and configuration elements: each call
// creates its control and configuration and lets them go on every path.
struct LiveConfigs {
    size_t configs = ovlib::RefObjectInstances("TProgConfig").size();
    size_t elements = ovlib::RefObjectInstances("TConfigElement").size();
    bool Same() const {
        return configs == ovlib::RefObjectInstances("TProgConfig").size() &&
               elements == ovlib::RefObjectInstances("TConfigElement").size();
    }
};

// The installed client of the test's own: the install key names a fresh folder
// holding the client's program; its configuration is that folder's Orvella.cfg
// when the test writes one there, else all users' (both put back at the end).
struct InstalledClient {
    InstalledClient() {
        install.WriteKey(folder.Path());
        install.PutClientProgram(folder.Path());
    }
    std::string FolderConfig() const { return folder.File("Orvella.cfg"); }
    void WriteFolderConfig(const std::string& bytes) const { WriteFileBytes(FolderConfig(), bytes); }

    LocalInstall install;
    TempFolder folder;
};

class ClientRegistration : public testing::Test, protected InstalledClient {};

// ---- RegisterClientDbs ----------------------------------------------------------

TEST_F(ClientRegistration, RequestsBecomeDatabaseEntries) {
    struct Case {
        const char* what;
        std::string before;  // the configuration's bytes
        std::string request;
        std::string params;
        std::string after;
    } cases[] = {
        {"an entry appended after the others, attributes server, id, caption",
         Cfg(El("database", "id=\"a\" caption=\"A\"") + El("logon", "id=\"a\" user=\"u\"")),
         "<Request><RegisterDb Server=\"srv1\" ID=\"b\" Caption=\"База Б\"/></Request>", "",
         Cfg(El("database", "id=\"a\" caption=\"A\"") + El("logon", "id=\"a\" user=\"u\"") +
             El("database", "server=\"srv1\" id=\"b\" caption=\"База Б\""))},
        {"the local server is written as no server; no Caption gives the ID", Cfg(""),
         "<Request><RegisterDb ID=\"Карта-1\"/></Request>", "",
         Cfg(El("database", "id=\"Карта-1\" caption=\"Карта-1\""))},
        {"the same ID and server twice: the one entry gets the later caption, in place",
         Cfg(El("database", "caption=\"old\" id=\"a\" extra=\"kept\"") + El("database", "id=\"z\" caption=\"Z\"")),
         "<Request><RegisterDb ID=\"a\" Caption=\"first\"/><RegisterDb ID=\"a\" Caption=\"second\"/></Request>", "",
         Cfg(El("database", "caption=\"second\" id=\"a\" extra=\"kept\"") + El("database", "id=\"z\" caption=\"Z\""))},
        {"the same ID for two servers: two entries", Cfg(El("database", "server=\"s1\" id=\"a\" caption=\"A1\"")),
         "<Request><RegisterDb Server=\"s2\" ID=\"a\" Caption=\"A2\"/><RegisterDb ID=\"a\" Caption=\"A0\"/></Request>",
         "",
         Cfg(El("database", "server=\"s1\" id=\"a\" caption=\"A1\"") +
             El("database", "server=\"s2\" id=\"a\" caption=\"A2\"") + El("database", "id=\"a\" caption=\"A0\""))},
        {"server and ID compared exactly", Cfg(El("database", "server=\"SRV\" id=\"Я\" caption=\"old\"")),
         "<Request><RegisterDb Server=\"srv\" ID=\"Я\" Caption=\"1\"/><RegisterDb Server=\"SRV\" ID=\"я\" "
         "Caption=\"2\"/></Request>",
         "",
         Cfg(El("database", "server=\"SRV\" id=\"Я\" caption=\"old\"") +
             El("database", "server=\"srv\" id=\"Я\" caption=\"1\"") +
             El("database", "server=\"SRV\" id=\"я\" caption=\"2\""))},
        {"placeholders filled, inactive and nested elements skipped, the rest of an element unused", Cfg(""),
         "<Request><RegisterDb ID=\"%ID%\" Caption=\"%NAME% копия\" Port=\"1\" AdminPassword=\"p\">"
         "<SpatialData><Param Name=\"PATH\">C:\\x</Param></SpatialData></RegisterDb>"
         "<RegisterDb ID=\"off\" Active=\"0\"/><Group><RegisterDb ID=\"nested\"/></Group></Request>",
         "id=db7;name=Карта", Cfg(El("database", "id=\"db7\" caption=\"Карта копия\""))},
        {"a file of another root name keeps it",
         std::string(ConfigDeclaration) + "<settings><database id=\"a\" caption=\"A\"/></settings>",
         "<Request><RegisterDb ID=\"a\" Caption=\"B\"/></Request>", "",
         std::string(ConfigDeclaration) + "<settings>" + El("database", "id=\"a\" caption=\"B\"") + "<![CDATA[]]></settings>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFolderConfig(c.before);
        LiveConfigs live;
        TDbRegistrator::RegisterClientDbs(c.request, c.params);
        EXPECT_EQ(ReadFileBytes(FolderConfig()), c.after);
        EXPECT_TRUE(live.Same());
    }
}

TEST_F(ClientRegistration, WithoutAFileAllUsersConfigurationIsWritten) {
    TDbRegistrator::RegisterClientDbs("<Request><RegisterDb ID=\"a\"/></Request>", "");
    EXPECT_EQ(ReadFileBytes(LocalInstall::CommonClientConfigPath()), Cfg(El("database", "id=\"a\" caption=\"a\"")));
    EXPECT_EQ(folder.FileCount(), 1);  // Orvella.exe alone
}

// Not even a malformed file raises.
TEST_F(ClientRegistration, WithoutActiveElementsTheFileIsNotOpened) {
    for (const std::string& before : {std::string(ConfigDeclaration) + "<config>\r\n  <database id=\"a\"/>\r\n</config>",
                                      std::string(ConfigDeclaration) + "<config><database id=\"a\">"}) {
        for (const char* request : {"<Request/>",
                                    "<Request><RegisterDb ID=\"a\" Active=\"false\"/><UnRegisterDb ID=\"a\"/>"
                                    "</Request>"}) {
            SCOPED_TRACE(before + request);
            WriteFolderConfig(before);
            const uint64_t old = AgeFile(FolderConfig());
            TDbRegistrator::RegisterClientDbs(request, "");
            EXPECT_EQ(ReadFileBytes(FolderConfig()), before);
            EXPECT_EQ(FileWriteTime(FolderConfig()), old);
        }
    }
    // Nor is one made.
    DeleteFileA(FolderConfig().c_str());
    TDbRegistrator::RegisterClientDbs("<Request/>", "");
    EXPECT_EQ(ReadFileBytes(LocalInstall::CommonClientConfigPath()), "(missing)");
}

TEST(ClientRegistrationWithoutClient, RaisesAndWritesNothing) {
    struct Case {
        const char* what;
        bool key;
        bool config;  // all users' configuration there
    } cases[] = {{"no install key", false, true},
                 {"no install key, no configuration", false, false},
                 {"a key but no Orvella.exe", true, true}};
    const std::string before = Cfg(El("database", "id=\"a\" caption=\"A\""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalInstall install;
        TempFolder folder;
        if (c.key) install.WriteKey(folder.Path());
        if (c.config) install.WriteCommonClientConfig(before);
        LiveConfigs live;
        EXPECT_EQ(MessageOf<rtl::Exception>(
                      [] { TDbRegistrator::RegisterClientDbs("<Request><RegisterDb ID=\"b\"/></Request>", ""); }),
                  ClientNotFound);
        // Before the request is read: a malformed one gives the same.
        EXPECT_EQ(MessageOf<rtl::Exception>([] { TDbRegistrator::RegisterClientDbs("<Request", ""); }), ClientNotFound);
        EXPECT_EQ(ReadFileBytes(LocalInstall::CommonClientConfigPath()), c.config ? before : "(missing)");
        EXPECT_EQ(folder.FileCount(), 0);
        EXPECT_TRUE(live.Same());
    }
}

// Elements are done in order and saved together; a failing one stops the rest,
// and what the ones before it did is in the file, which stays well-formed.
TEST_F(ClientRegistration, AFailingElementKeepsTheOnesBeforeIt) {
    const std::string existing = El("database", "id=\"e\" caption=\"old\"");
    struct Case {
        const char* what;
        const char* second;  // the second of three elements
        const char* message;
    } cases[] = {
        {"no ID", "<RegisterDb Caption=\"no id\"/>", NoId},
        {"an empty ID", "<RegisterDb ID=\"\" Caption=\"no id\"/>", NoId},
        {"a new entry's caption holding CR LF", "<RegisterDb ID=\"n\" Caption=\"a&#13;&#10;b\"/>",
         "Строковой атрибут \"caption\" не может содержать спец. символы."},
        {"an existing entry's caption holding a tab", "<RegisterDb ID=\"e\" Caption=\"a&#9;b\"/>",
         "Строковой атрибут \"caption\" не может содержать спец. символы."},
        {"an ID holding LF", "<RegisterDb ID=\"n&#10;\"/>",
         "Строковой атрибут \"id\" не может содержать спец. символы."},
        {"a server holding CR", "<RegisterDb Server=\"s&#13;\" ID=\"n\"/>",
         "Строковой атрибут \"server\" не может содержать спец. символы."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFolderConfig(Cfg(existing));
        const std::string request =
            std::string("<Request><RegisterDb ID=\"first\"/>") + c.second + "<RegisterDb ID=\"third\"/></Request>";
        LiveConfigs live;
        EXPECT_EQ(MessageOf<rtl::Exception>([&] { TDbRegistrator::RegisterClientDbs(request, ""); }), c.message);
        // The refused element left no entry and no half-made one.
        const std::string saved = ReadFileBytes(FolderConfig());
        EXPECT_EQ(saved, Cfg(existing + El("database", "id=\"first\" caption=\"first\"")));
        auto doc = rtl::CreateXmlDocument();
        EXPECT_NO_THROW(doc->LoadXML(saved));
        EXPECT_TRUE(live.Same());
    }
}

TEST_F(ClientRegistration, ARefusedFirstElementLeavesTheFileAsItWas) {
    const std::string before = std::string(ConfigDeclaration) + "<config>\r\n  <database id=\"a\"/>\r\n</config>";
    WriteFolderConfig(before);
    const uint64_t old = AgeFile(FolderConfig());
    EXPECT_EQ(MessageOf<ovlib::EConfigError>([] {
                  TDbRegistrator::RegisterClientDbs("<Request><RegisterDb ID=\"b\" Caption=\"&#10;\"/></Request>", "");
              }),
              "Строковой атрибут \"caption\" не может содержать спец. символы.");
    EXPECT_EQ(ReadFileBytes(FolderConfig()), before);
    EXPECT_EQ(FileWriteTime(FolderConfig()), old);
}

TEST_F(ClientRegistration, RequestAndConfigurationErrorsGoOn) {
    const std::string malformed = std::string(ConfigDeclaration) + "<config><database id=\"a\">";
    WriteFolderConfig(malformed);
    EXPECT_NE(MessageOf<ovlib::EConfigError>(
                  [] { TDbRegistrator::RegisterClientDbs("<Request><RegisterDb ID=\"b\"/></Request>", ""); }),
              "(no error)");
    EXPECT_EQ(ReadFileBytes(FolderConfig()), malformed);

    WriteFolderConfig(Cfg(""));
    EXPECT_NE(MessageOf<rtl::EXmlError>([] { TDbRegistrator::RegisterClientDbs("<Request><RegisterDb", ""); }),
              "(no error)");
    EXPECT_EQ(MessageOf<rtl::Exception>([] { TDbRegistrator::RegisterClientDbs("<!-- none -->", ""); }),
              "Can't find document element");
    EXPECT_EQ(ReadFileBytes(FolderConfig()), Cfg(""));
}

// ---- SetClientLogon ---------------------------------------------------------------

TEST_F(ClientRegistration, LogonSetsTheFirstLogonEntry) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    } cases[] = {
        {"of two, only the first changes",
         Cfg(El("database", "id=\"a\"") + El("logon", "user=\"old\" id=\"a\" x=\"1\"") +
             El("logon", "id=\"b\" user=\"b\"")),
         Cfg(El("database", "id=\"a\"") + El("logon", "user=\"Администратор\" id=\"db7\" x=\"1\"") +
             El("logon", "id=\"b\" user=\"b\""))},
        {"none: one is appended", Cfg(El("database", "id=\"a\"")),
         Cfg(El("database", "id=\"a\"") + El("logon", "id=\"db7\" user=\"Администратор\""))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFolderConfig(c.before);
        LiveConfigs live;
        TDbRegistrator::SetClientLogon("db7", "Администратор");
        EXPECT_EQ(ReadFileBytes(FolderConfig()), c.after);
        EXPECT_TRUE(live.Same());
    }

    // A refused value leaves no new entry, and an existing one as it was.
    for (const std::string& before : {Cfg(""), Cfg(El("logon", "user=\"old\" id=\"a\"")), Cfg(El("logon", "user=\"old\""))}) {
        SCOPED_TRACE(before);
        WriteFolderConfig(before);
        EXPECT_EQ(MessageOf<ovlib::EConfigError>([] { TDbRegistrator::SetClientLogon("db7", "a\r\nb"); }),
                  "Строковой атрибут \"user\" не может содержать спец. символы.");
        EXPECT_EQ(ReadFileBytes(FolderConfig()), before);
    }
}

TEST(ClientLogonWithoutClient, DoesNothing) {
    for (bool key : {false, true}) {
        SCOPED_TRACE(key ? "a key but no Orvella.exe" : "no install key");
        LocalInstall install;
        TempFolder folder;
        if (key) install.WriteKey(folder.Path());
        const std::string before = Cfg(El("logon", "id=\"a\" user=\"u\""));
        install.WriteCommonClientConfig(before);
        LiveConfigs live;
        EXPECT_NO_THROW(TDbRegistrator::SetClientLogon("db7", "user"));
        EXPECT_EQ(ReadFileBytes(LocalInstall::CommonClientConfigPath()), before);
        EXPECT_EQ(folder.FileCount(), 0);
        EXPECT_TRUE(live.Same());
    }
}

// ---- UnRegisterClientDbs ----------------------------------------------------------

// Removal also deletes user data sources: the ODBC keys are held too, after the
// installation (the locks' order).
class ClientRemoval : public OdbcTest, protected InstalledClient {
protected:
    // A user data source made as the library makes one, carrying dbId.
    void MakeUserDsn(const std::string& name, const std::string& dbId) {
        auto doc = rtl::CreateXmlDocument();
        doc->LoadXML("<Param><Param Name=\"Driver\">" + driver_ + "</Param><Param Name=\"OrvellaDBID\">" + dbId +
                     "</Param></Param>");
        auto params = ovlib::CreateXMLParams(ComPtr<rtl::IXmlNode>(doc->GetDocumentElement()), "Param", "Name");
        ovlib::CreateOdbcDsn(name, TOdbcDsnKind::User, params.get());
    }
    // This process's data sources of a kind as the registry lists them, read by reg.exe.
    std::set<std::string> MyDsns(TOdbcDsnKind kind) {
        std::set<std::string> mine;
        const std::string root = kind == TOdbcDsnKind::System ? "HKLM\\" : "HKCU\\";
        for (const auto& [name, value] : RegQuery(root + kDsnList))
            if (Mine(name)) mine.insert(name);
        return mine;
    }
};

TEST_F(ClientRemoval, RemovesTheEntryTheFirstLogonAndTheUserDataSourcesOfTheId) {
    const std::string id = tag_ + "db", other = tag_ + "other";
    MakeUserDsn(tag_ + "A", id);
    MakeUserDsn(tag_ + "B", id);
    MakeUserDsn(tag_ + "C", other);
    WriteDsn(TOdbcDsnKind::User, tag_ + "D", {});                       // carries no ID
    WriteDsn(TOdbcDsnKind::System, tag_ + "S", {{"OrvellaDBID", id}});  // a system one stays
    const std::string before =
        Cfg(El("database", "id=\"" + id + "\" caption=\"local\"") + El("database", "server=\"srv\" id=\"" + id + "\"") +
            El("logon", "id=\"" + other + "\" user=\"o\"") + El("logon", "id=\"" + id + "\" user=\"first\"") +
            El("logon", "id=\"" + id + "\" user=\"second\"") + El("database", "id=\"" + other + "\""));
    WriteFolderConfig(before);

    LiveConfigs live;
    TDbRegistrator::UnRegisterClientDbs(
        "<Request><UnRegisterDb ID=\"%ID%\"/><UnRegisterDb ID=\"" + other + "\" Active=\"0\"/></Request>", "ID=" + id);
    EXPECT_EQ(ReadFileBytes(FolderConfig()),
              Cfg(El("database", "server=\"srv\" id=\"" + id + "\"") + El("logon", "id=\"" + other + "\" user=\"o\"") +
                  El("logon", "id=\"" + id + "\" user=\"second\"") + El("database", "id=\"" + other + "\"")));
    EXPECT_EQ(MyDsns(TOdbcDsnKind::User), (std::set<std::string>{tag_ + "C", tag_ + "D"}));
    EXPECT_FALSE(HasKey(TOdbcDsnKind::User, tag_ + "A"));
    EXPECT_FALSE(HasKey(TOdbcDsnKind::User, tag_ + "B"));
    EXPECT_EQ(MyDsns(TOdbcDsnKind::System), std::set<std::string>{tag_ + "S"});
    EXPECT_TRUE(live.Same());

    // The entry of the other server, named with it; the rest stays.
    TDbRegistrator::UnRegisterClientDbs("<Request><UnRegisterDb Server=\"srv\" ID=\"" + id + "\"/></Request>", "");
    EXPECT_EQ(ReadFileBytes(FolderConfig()),
              Cfg(El("logon", "id=\"" + other + "\" user=\"o\"") + El("database", "id=\"" + other + "\"")));
    EXPECT_EQ(MyDsns(TOdbcDsnKind::User), (std::set<std::string>{tag_ + "C", tag_ + "D"}));
}

TEST_F(ClientRemoval, WithoutTheConfigurationFileNothingIsDeleted) {
    const std::string id = tag_ + "db";
    MakeUserDsn(tag_ + "A", id);
    // Neither the folder's file nor all users'; the client need not be installed.
    for (bool key : {true, false}) {
        SCOPED_TRACE(key ? "installed" : "no install key");
        if (!key) install.RemoveKey();
        TDbRegistrator::UnRegisterClientDbs("<Request><UnRegisterDb ID=\"" + id + "\"/></Request>", "");
        // Not even an element without ID is looked at.
        TDbRegistrator::UnRegisterClientDbs("<Request><UnRegisterDb/></Request>", "");
        EXPECT_EQ(MyDsns(TOdbcDsnKind::User), std::set<std::string>{tag_ + "A"});
        EXPECT_EQ(ReadFileBytes(LocalInstall::CommonClientConfigPath()), "(missing)");
        EXPECT_EQ(ReadFileBytes(FolderConfig()), "(missing)");
    }
}

TEST_F(ClientRemoval, WithoutTheClientAllUsersConfigurationIsEdited) {
    const std::string id = tag_ + "db";
    MakeUserDsn(tag_ + "A", id);
    install.RemoveKey();
    install.WriteCommonClientConfig(Cfg(El("database", "id=\"" + id + "\"") + El("database", "id=\"x\"")));
    TDbRegistrator::UnRegisterClientDbs("<Request><UnRegisterDb ID=\"" + id + "\"/></Request>", "");
    EXPECT_EQ(ReadFileBytes(LocalInstall::CommonClientConfigPath()), Cfg(El("database", "id=\"x\"")));
    EXPECT_TRUE(MyDsns(TOdbcDsnKind::User).empty());
}

TEST_F(ClientRemoval, AMalformedRequestFailsEvenWithoutAClient) {
    const std::string id = tag_ + "db";
    MakeUserDsn(tag_ + "A", id);
    install.RemoveKey();
    for (const char* request :
         {"<Request><UnRegisterDb", "<Request><UnRegisterDb ID=\"x\" Active=\"perhaps\"/></Request>"}) {
        SCOPED_TRACE(request);
        LiveConfigs live;
        EXPECT_THROW(TDbRegistrator::UnRegisterClientDbs(request, ""), rtl::Exception);
        EXPECT_TRUE(live.Same());
    }
    EXPECT_EQ(MessageOf<rtl::Exception>([] { TDbRegistrator::UnRegisterClientDbs("", ""); }),
              "Can't find document element");
    EXPECT_EQ(MyDsns(TOdbcDsnKind::User), std::set<std::string>{tag_ + "A"});
    EXPECT_EQ(ReadFileBytes(LocalInstall::CommonClientConfigPath()), "(missing)");
}

// An element without ID, or with an empty one, is refused before anything of it
// is removed: an empty ID would match the entries and the data sources that
// carry none. The elements before it stay done.
TEST_F(ClientRemoval, AnElementWithoutIdIsRefusedAndTheOnesBeforeItStayDone) {
    const std::string id = tag_ + "db";
    MakeUserDsn(tag_ + "A", id);
    WriteDsn(TOdbcDsnKind::User, tag_ + "Empty", {{"OrvellaDBID", ""}});
    WriteDsn(TOdbcDsnKind::User, tag_ + "None", {{"Server", "x"}});
    const std::string rest = El("database", "caption=\"no id\"") + El("logon", "user=\"no id\"");
    for (const char* second : {"<UnRegisterDb/>", "<UnRegisterDb ID=\"\"/>"}) {
        SCOPED_TRACE(second);
        WriteFolderConfig(Cfg(El("database", "id=\"" + id + "\"") + rest));
        EXPECT_EQ(MessageOf<rtl::EXmlError>([&] {
                      TDbRegistrator::UnRegisterClientDbs(
                          "<Request><UnRegisterDb ID=\"" + id + "\"/>" + second + "<UnRegisterDb ID=\"x\"/></Request>",
                          "");
                  }),
                  NoId);
        EXPECT_EQ(ReadFileBytes(FolderConfig()), Cfg(rest));
        EXPECT_EQ(MyDsns(TOdbcDsnKind::User), (std::set<std::string>{tag_ + "Empty", tag_ + "None"}));
    }
}

}  // namespace
