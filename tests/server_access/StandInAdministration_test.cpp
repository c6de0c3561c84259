// The stand-in server's administration model, driven through the product's own
// proxies and XML requests as the registration code drives a real server: the
// password, the location check, registrations, extra information, generator
// changes, scripts that override the model, its state and journal files, and the
// program serving it as the server's service.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server_access/OrvellaServerProxy.h"
#include "server_access/OrvellaServerXMLRequests.h"
#include "support/StandInProgram.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

using namespace server_access;
using namespace testing_support;
using standin::AdminState;
using standin::ByteWriter;
using standin::FormatState;
using standin::ParseState;
using standin::RegisteredDb;

namespace {

constexpr int32_t kRootId = 10, kAdminId = 20;
const std::string kRemote = "Ошибка сервера:\r\n";
const std::string kClosed = "Ошибка чтения данных: сбой ожидания пакета данных (возможно, разорвано соединение)";

std::string Str(const std::string& s) { return ByteWriter().I32(static_cast<int32_t>(s.size())).Bytes(s).Str(); }

int32_t IdOf(const rtl::ComPtr<IOrvellaServerAdmin>& admin) {
    auto* proxy = dynamic_cast<TOrvellaServerAdminProxy*>(admin.get());
    return proxy ? proxy->ObjectId() : -1;
}

// A stand-in serving the model, and a connection to it holding the root object.
struct Served {
    Served() {
        server.ServeAdministration(kRootId, kAdminId);
        client = ConnectToServer(server.Address(), 0, net::EmptyPortRange, false, 30000, 10000, false);
        root = client->CreateOrvellaServer();
        xml.Init(root);
    }
    standin::StandInServer server;
    rtl::ComPtr<IOrvellaClient> client;
    rtl::ComPtr<IOrvellaServer> root;
    TServerXMLRequest xml;
};

// Extra information as the registration sends it: a "sem-location" element.
rtl::ComPtr<rtl::IXmlDocument> SemLocation(const std::string& driver) {
    rtl::ComPtr<rtl::IXmlDocument> doc = rtl::CreateXmlDocument("ExtraDbInfo");
    rtl::ComPtr<rtl::IXmlElement> location = doc->GetDocumentElement()->AppendElement("sem-location");
    location->SetAttr("driver", driver);
    rtl::ComPtr<rtl::IXmlElement> param = location->AppendElement("param");
    param->SetAttr("name", "DSN");
    param->AppendText("Гис 1");
    return doc;
}

std::string ExtraInfoText(TServerXMLRequest& xml, const std::string& id) {
    rtl::ComPtr<rtl::IXmlDocument> doc;
    xml.GetExtraDbInformation(id, doc);
    return doc->GetXml();
}

}  // namespace

TEST(StandInAdministration, ThePasswordIsAskedForOnlyWhenSetAndGetAdminChecksIt) {
    struct Case {
        const char* set;
        const char* given;
        bool required, admitted;
    } cases[] = {
        {"", "", false, true},
        {"", "anything", false, true},  // nothing to check
        {"Пароль1", "Пароль1", true, true},
        {"Пароль1", "пароль1", true, false},  // case counts
        {"Пароль1", "", true, false},
        {"Пароль1", "Пароль1 ", true, false},
        {"Пароль1", "Пароль", true, false},
    };
    Served s;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " / " + c.given);
        s.server.SetAdminPassword(c.set);
        EXPECT_EQ(s.root->AdminPasswordRequired(), c.required);
        if (c.admitted) {
            EXPECT_EQ(IdOf(s.root->GetAdmin(c.given)), kAdminId);
        } else {
            // The refusal never names a password.
            EXPECT_EQ(MessageOf<net::ERemote>([&] { s.root->GetAdmin(c.given); }),
                      kRemote + "Wrong administrator password");
        }
    }
}

TEST(StandInAdministration, CheckDbLocationAnswersTheStatusTheTestSets) {
    Served s;
    rtl::ComPtr<IOrvellaServerAdmin> admin = s.root->GetAdmin("");
    EXPECT_EQ(admin->CheckDbLocation("<DB>"), 1);  // before any is set
    for (int32_t status : {0, 5, 2, -7}) {
        s.server.SetLocationStatus(status);
        EXPECT_EQ(admin->CheckDbLocation("<DB Server=\"srv\">"), status);
    }
    EXPECT_TRUE(s.server.Administration().databases.empty());
}

TEST(StandInAdministration, RegisterDbKeepsLocationAndCaptionUnderNewIds) {
    const RegisteredDb rows[] = {
        {"", "<DB Server=\"srv\" Database=\"gis\">", "Моя база"},
        {"", "<DB>", ""},
        {"", "<DB Path=\"C:\\data\\x\">", "two\r\nlines \\ and a tab\t"},
        {"", "", "no location"},
    };
    Served s;
    s.server.AddDatabase({"DB2", "<DB held>", "held before"});
    rtl::ComPtr<IOrvellaServerAdmin> admin = s.root->GetAdmin("");
    std::vector<RegisteredDb> expected = {{"DB2", "<DB held>", "held before"}};
    for (RegisteredDb row : rows) {
        row.id = admin->RegisterDb(row.location, row.caption);
        expected.push_back(row);
    }
    // Numbered in turn, the id held already skipped.
    EXPECT_EQ(expected[1].id, "DB1");
    EXPECT_EQ(expected[2].id, "DB3");
    EXPECT_EQ(expected[4].id, "DB5");
    EXPECT_EQ(s.server.Administration().databases, expected);

    admin->UnRegisterDb("DB3");
    admin->UnRegisterDb("DB2");
    expected.erase(expected.begin() + 2);
    expected.erase(expected.begin());
    EXPECT_EQ(s.server.Administration().databases, expected);
    // An id given up is never handed out again.
    EXPECT_EQ(admin->RegisterDb("<DB>", "again"), "DB6");
}

TEST(StandInAdministration, UnRegisterDbRefusesIdsItDoesNotHoldAndChangesNothing) {
    Served s;
    rtl::ComPtr<IOrvellaServerAdmin> admin = s.root->GetAdmin("");
    const std::string id = admin->RegisterDb("<DB>", "kept");
    const std::string gone = admin->RegisterDb("<DB x>", "gone");
    admin->UnRegisterDb(gone);
    s.server.SetExtraDbInformation(id, "<ExtraDbInfo/>");
    const std::string before = FormatState(s.server.Administration());
    for (const std::string& unknown : {std::string("none"), std::string(), std::string("db1"), gone, id + " "}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(MessageOf<net::ERemote>([&] { admin->UnRegisterDb(unknown); }),
                  kRemote + "Database \"" + unknown + "\" not found");
        EXPECT_EQ(FormatState(s.server.Administration()), before);
    }
}

TEST(StandInAdministration, ExtraInformationIsWhatWasSetOrPutAndGoesWithItsDatabase) {
    Served s;
    rtl::ComPtr<IOrvellaServerAdmin> admin = s.root->GetAdmin("");
    const std::string first = admin->RegisterDb("<DB a>", "first");
    const std::string second = admin->RegisterDb("<DB b>", "second");

    // Held without information: an empty one; not held: the server's error.
    EXPECT_EQ(ExtraInfoText(s.xml, first), "<ExtraDbInfo/>");
    EXPECT_EQ(MessageOf<net::ERemote>([&] { ExtraInfoText(s.xml, "none"); }),
              kRemote + "Database \"none\" not found");

    const std::string put = "<ExtraDbInfo><log name=\"Audit\" enabled=\"True\"/></ExtraDbInfo>";
    s.server.SetExtraDbInformation(second, put);
    EXPECT_EQ(ExtraInfoText(s.xml, second), put);

    s.xml.SetExtraDbInformation(first, SemLocation("Драйвер").get());
    const std::string sent = "<ExtraDbInfo><sem-location driver=\"Драйвер\"><param name=\"DSN\">Гис 1</param>"
                             "</sem-location></ExtraDbInfo>";
    EXPECT_EQ(s.server.Administration().ExtraInfoOf(first), sent);
    EXPECT_EQ(ExtraInfoText(s.xml, first), sent);
    // A second one replaces it; one without children leaves an empty one.
    s.xml.SetExtraDbInformation(second, rtl::CreateXmlElement("empty").get());
    EXPECT_EQ(ExtraInfoText(s.xml, second), "<ExtraDbInfo/>");

    admin->UnRegisterDb(first);
    const AdminState state = s.server.Administration();
    EXPECT_FALSE(state.ExtraInfoOf(first));
    EXPECT_EQ(state.ExtraInfoOf(second), "<ExtraDbInfo/>");
}

TEST(StandInAdministration, GeneratorChangesAreRecordedInTheirOrder) {
    Served s;
    for (const char* id : {"DB1", "a\"b&c", "DB1"}) s.xml.ChangeDbGenerator(id);
    EXPECT_EQ(s.server.Administration().generatorChanges, (std::vector<std::string>{"DB1", "a\"b&c", "DB1"}));
}

TEST(StandInAdministration, AMalformedRegisterDbIsAServerErrorAndRegistersNothing) {
    const std::string payloads[] = {
        "",
        Str("<DB>"),                                  // no caption
        Str("<DB>") + Str("cap") + "x",               // a byte behind the caption
        ByteWriter().I32(5).Bytes("<DB>").Str(),      // a length past the end
        ByteWriter().I32(-1).Str() + Str("cap"),      // a negative length
    };
    Served s;
    auto& connection = *static_cast<TOrvellaClient*>(s.client.get());
    for (const std::string& payload : payloads) {
        SCOPED_TRACE(Hex(payload));
        rtl::ComPtr<net::IResponseReader> reader = connection.SendRequest(kAdminId, 1, payload);
        std::string data;
        EXPECT_EQ(MessageOf<net::ERemote>([&] { reader->ReadNext(data); }), kRemote + "Malformed RegisterDb request");
    }
    EXPECT_TRUE(s.server.Administration().databases.empty());
}

// A script for an object and command comes before the model: faults are injected
// over it, and the model is left as it was.
TEST(StandInAdministration, ScriptsOverrideTheModel) {
    struct Case {
        const char* name;
        std::function<void(standin::StandInServer&)> script;
        std::function<void(Served&)> call;
        std::string message;
    } cases[] = {
        {"password question closed", [](auto& server) { server.OnCommand(kRootId, 7).Close(); },
         [](Served& s) { s.root->AdminPasswordRequired(); }, kClosed},
        {"right password refused", [](auto& server) { server.OnCommand(kRootId, 6).Error("refused"); },
         [](Served& s) { s.root->GetAdmin("Пароль1"); }, kRemote + "refused"},
        {"location status scripted", [](auto& server) { server.OnCommand(kAdminId, 4).Data(ByteWriter().I32(0).Str()).End(); },
         [](Served& s) {
             if (s.root->GetAdmin("Пароль1")->CheckDbLocation("<DB>") != 0) throw rtl::Exception("status of the model");
         },
         "(no error)"},
        {"RegisterDb refused", [](auto& server) { server.OnCommand(kAdminId, 1).Error("refused"); },
         [](Served& s) { s.root->GetAdmin("Пароль1")->RegisterDb("<DB new>", "new"); }, kRemote + "refused"},
        {"UnRegisterDb refused", [](auto& server) { server.OnCommand(kAdminId, 2).Error("refused"); },
         [](Served& s) { s.root->GetAdmin("Пароль1")->UnRegisterDb("DB1"); }, kRemote + "refused"},
        {"SetExtraDbInformation refused", [](auto& server) { server.OnCommand(kRootId, 8).Error("refused"); },
         [](Served& s) { s.xml.SetExtraDbInformation("DB1", SemLocation("d").get()); }, kRemote + "refused"},
        {"ChangeDbGenerator closed", [](auto& server) { server.OnCommand(kRootId, 8).Close(); },
         [](Served& s) { s.xml.ChangeDbGenerator("DB1"); }, kClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Served s;
        s.server.SetAdminPassword("Пароль1");
        s.server.SetLocationStatus(5);
        s.server.AddDatabase({"DB1", "<DB>", "held"});
        s.server.SetExtraDbInformation("DB1", "<ExtraDbInfo/>");
        const std::string before = FormatState(s.server.Administration());
        c.script(s.server);
        EXPECT_EQ(MessageOf<rtl::Exception>([&] { c.call(s); }), c.message);
        EXPECT_EQ(FormatState(s.server.Administration()), before);
    }
}

TEST(StandInAdministration, TheStateFileIsRewrittenAfterEachChange) {
    TempFolder folder;
    const std::string path = folder.File("state.txt");
    Served s;
    s.server.WriteStateTo(path);
    EXPECT_EQ(ReadFileBytes(path), "");
    rtl::ComPtr<IOrvellaServerAdmin> admin = s.root->GetAdmin("");
    const std::string id = admin->RegisterDb("<DB Path=\"C:\\gis\">", "Моя\r\nбаза");
    admin->RegisterDb("<DB>", "");
    EXPECT_EQ(ReadFileBytes(path),
              "database DB1\r\n  location <DB Path=\"C:\\\\gis\">\r\n  caption Моя\\r\\nбаза\r\n"
              "database DB2\r\n  location <DB>\r\n  caption \r\n");
    s.xml.SetExtraDbInformation(id, SemLocation("d").get());
    s.xml.ChangeDbGenerator(id);
    admin->UnRegisterDb("DB2");
    EXPECT_EQ(ReadFileBytes(path),
              "database DB1\r\n  location <DB Path=\"C:\\\\gis\">\r\n  caption Моя\\r\\nбаза\r\n"
              "extra-info DB1\r\n  xml <ExtraDbInfo><sem-location driver=\"d\"><param name=\"DSN\">Гис 1</param>"
              "</sem-location></ExtraDbInfo>\r\n"
              "generator-change DB1\r\n");
    EXPECT_EQ(ParseState(ReadFileBytes(path)), s.server.Administration());
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"state.txt"});  // no temporary file left
}

TEST(StandInAdministration, ParseStateReadsBackWhatFormatStateWroteAndRefusesTheRest) {
    AdminState state;
    state.databases = {{"DB1", "<DB a=\"\\\\x\">", "a\r\nb"}, {" id ", "", ""}};
    state.extraInfo = {{"DB1", "<ExtraDbInfo>\r\n</ExtraDbInfo>"}, {"other", ""}};
    state.generatorChanges = {"DB1", ""};
    EXPECT_EQ(ParseState(FormatState(state)), state);
    EXPECT_EQ(ParseState(""), AdminState());
    for (const char* text : {"database DB1", "database DB1\r\n  xml x\r\n", "  caption x\r\n", "databases DB1\r\n",
                             "database\r\n", "database a\\tb\r\n"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseState(text), std::runtime_error);
    }
}

TEST(StandInAdministration, TheJournalByMethodNameNamesEveryRequestAndNoPassword) {
    TempFolder folder;
    const std::string path = folder.File("journal.txt");
    Served s;
    s.server.SetAdminPassword("Секрет1");
    s.server.WriteMethodJournalTo(path);
    {
        rtl::ComPtr<IOrvellaServerAdmin> admin = s.root->GetAdmin(s.root->AdminPasswordRequired() ? "Секрет1" : "");
        admin->CheckDbLocation("<DB>");
        const std::string id = admin->RegisterDb("<DB>", "c");
        s.xml.SetExtraDbInformation(id, SemLocation("d").get());
        admin->UnRegisterDb(id);
        admin->Command3(1);
    }
    s.xml.ChangeDbGenerator("a\"b");
    auto& connection = *static_cast<TOrvellaClient*>(s.client.get());
    std::string data;
    connection.SendRequest(99, 3, "x")->ReadNext(data);
    const std::vector<std::string> expected = {
        "lookup OrvellaServer",
        "IOrvellaServer.AdminPasswordRequired",
        "IOrvellaServer.GetAdmin",
        "IOrvellaServerAdmin.CheckDbLocation",
        "IOrvellaServerAdmin.RegisterDb",
        "IOrvellaServer.ProcessXMLRequest SetExtraDbInformation DB1",
        "IOrvellaServerAdmin.UnRegisterDb",
        "IOrvellaServerAdmin.Command3",
        "release IOrvellaServerAdmin",
        "IOrvellaServer.ProcessXMLRequest ChangeDbGenerator a\"b",
        "object 99 command 3",
    };
    EXPECT_EQ(s.server.MethodJournal(), expected);
    std::string text;
    for (const std::string& line : expected) text += line + "\r\n";
    EXPECT_EQ(ReadFileBytes(path), text);
}

// The program as the server's service: the options reach it byte for byte
// through the service's command line (a password and file names with blanks,
// quotes and backslashes), and it serves the model and keeps both files.
TEST(StandInAdministrationProgram, TheServiceServesTheModelWithTheOptionsItWasGiven) {
    ServerServiceLock lock;
    TempFolder folder;
    StandInOptions options;
    options.password = "Па \"роль\\\" 1\\";
    options.stateFile = folder.File("state of the server.txt");
    options.journalFile = folder.File("journal 1.txt");
    const int port = FreeLoopbackPort();
    StandInService service(port, options);
    ASSERT_TRUE(service.Installed());
    ASSERT_EQ(service.Start(), 0u);
    ASSERT_TRUE(service.WaitState(SERVICE_RUNNING, 10000));
    ASSERT_TRUE(WaitAccepts(port, 10000));
    EXPECT_EQ(ReadFileBytes(options.stateFile), "");

    rtl::ComPtr<IOrvellaClient> client =
        ConnectToServer("127.0.0.1:" + std::to_string(port), 0, net::EmptyPortRange, false, 30000, 10000, false);
    rtl::ComPtr<IOrvellaServer> root = client->CreateOrvellaServer();
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->AdminPasswordRequired());
    EXPECT_EQ(MessageOf<net::ERemote>([&] { root->GetAdmin("Па \"роль\" 1"); }),
              kRemote + "Wrong administrator password");
    rtl::ComPtr<IOrvellaServerAdmin> admin = root->GetAdmin(options.password);
    EXPECT_EQ(IdOf(admin), StandInProgramAdminId);
    const std::string id = admin->RegisterDb("<DB Server=\"srv\">", "Моя база");

    AdminState expected;
    expected.databases = {{id, "<DB Server=\"srv\">", "Моя база"}};
    EXPECT_EQ(ParseState(ReadFileBytes(options.stateFile)), expected);
    const std::string journal = ReadFileBytes(options.journalFile);
    EXPECT_EQ(journal,
              "lookup OrvellaServer\r\nIOrvellaServer.AdminPasswordRequired\r\nIOrvellaServer.GetAdmin\r\n"
              "IOrvellaServer.GetAdmin\r\nIOrvellaServerAdmin.RegisterDb\r\n");
}
