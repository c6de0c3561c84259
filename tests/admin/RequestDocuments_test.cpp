#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "admin/OrvellaDbRegistrators.h"
#include "rtl/Exceptions.h"
#include "rtl/Registry.h"
#include "rtl/Xml.h"
#include "support/OdbcTest.h"
#include "support/TestUtils.h"

namespace {

using admin::TDbRegistrator;
using rtl::ComPtr;
using testing_support::MessageOf;
using testing_support::ReadFileBytes;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;

// UTF-8 bytes of a literal (every other literal here is Windows-1251).
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The XML of a text as the document model writes it, for comparing documents.
std::string Normal(const std::string& xml) {
    auto doc = rtl::CreateXmlDocument();
    doc->LoadXML(xml);
    return doc->GetXml();
}

std::vector<std::string> IdsOf(const admin::TXmlElementList& elements) {
    std::vector<std::string> ids;
    for (const auto& e : elements) ids.push_back(e->GetAttr("ID"));
    return ids;
}

ComPtr<rtl::IXmlNode> ElementOf(const std::string& xml, const std::string& params = "") {
    return ComPtr<rtl::IXmlNode>(TDbRegistrator::LoadRequest(xml, params)->GetDocumentElement());
}

const char kRequest[] = R"(<Request Server="" Port="3060">
  <RegisterDb ID="db1" Caption="%NAME% один"><SpatialData><Param Name="PATH">%ROOT%\a</Param></SpatialData></RegisterDb>
  <RegisterDb ID="db2" Active="0"/>
  <Group><RegisterDb ID="nested"/><UnRegisterDb ID="nested"/></Group>
  <RegisterDb ID="db3" Active="%ON%"/>
  <registerdb ID="other case"/>
  <RegisterDb ID="db4" Active="%OFF%"/>
  <UnRegisterDb ID="u1"/><UnRegisterDb ID="u2" Active="false"/><UnRegisterDb ID="u3" Active="TRUE"/>
</Request>)";
const char kParams[] = "NAME=Карта\r\nROOT=C:\\Данные\r\non=1\r\nOFF=0";

TEST(RequestDocuments, InlineAndFileGiveTheSameActiveElements) {
    TempFolder folder;
    const std::string file = folder.File("request.xml");
    WriteFileBytes(file, kRequest);
    for (const std::string& request : {std::string(kRequest), file}) {
        SCOPED_TRACE(request.substr(0, 20));
        auto registered = TDbRegistrator::GetRegisterDbElements(request, kParams);
        EXPECT_EQ((std::vector<std::string>{"db1", "db3"}), IdsOf(registered));
        EXPECT_EQ("Карта один", registered[0]->GetAttr("Caption"));
        EXPECT_EQ(Normal("<RegisterDb ID=\"db1\" Caption=\"Карта один\"><SpatialData><Param "
                         "Name=\"PATH\"><![CDATA[C:\\Данные\\a]]></Param></SpatialData></RegisterDb>"),
                  registered[0]->GetXml());
        EXPECT_EQ((std::vector<std::string>{"u1", "u3"}),
                  IdsOf(TDbRegistrator::GetUnRegisterDbElements(request, kParams)));
    }
    EXPECT_EQ(kRequest, ReadFileBytes(file));  // loading writes nothing
}

TEST(RequestDocuments, PlaceholdersAreFilled) {
    struct Case {
        const char* what;
        std::string document, params, expected;
    };
    const Case cases[] = {
        {"ignoring case, in an attribute and in a nested text", R"(<R Caption="%DB% copy"><A><B>%db%\x</B></A></R>)",
         "db=C:\\Data", R"(<R Caption="C:\Data copy"><A><B><![CDATA[C:\Data\x]]></B></A></R>)"},
        {"Cyrillic letters fold too", R"(<R a="%ЁЖ%"/>)", "ёж=C:\\Карты", R"(<R a="C:\Карты"/>)"},
        {"split at \";\" without CR LF", R"(<R x="%a%-%b%"/>)", "a=1;b=2", R"(<R x="1-2"/>)"},
        {"split at CR LF only when there is one", R"(<R x="%a%" y="%b%"/>)", "a=1;x\r\nb=2", R"(<R x="1;x" y="2"/>)"},
        {"blank pieces are skipped", R"(<R x="%a%"/>)", " ;a=1; ;", R"(<R x="1"/>)"},
        {"blanks around \"=\" belong to the name and the value", R"(<R x="%a %" y="%a%"/>)", "a = 1",
         R"(<R x=" 1" y="%a%"/>)"},
        {"a chain expands when the later name sorts after", R"(<R x="%b%"/>)", "b=%c%;c=3", R"(<R x="3"/>)"},
        {"and stays when it sorts before", R"(<R x="%c%"/>)", "c=%b%;b=3", R"(<R x="%b%"/>)"},
        {"names sort by their bytes: upper case first", R"(<R x="%b%"/>)", "a=3;B=%a%", R"(<R x="3"/>)"},
        {"unknown names and lone signs stay", R"(<R x="%zz% 100%"/>)", "a=1", R"(<R x="%zz% 100%"/>)"},
        {"an empty parameter text changes nothing", R"(<R x="%a%"><B>%a%</B></R>)", "", R"(<R x="%a%"><B>%a%</B></R>)"},
        {"the document element's own text stays", R"(<R>%a%<B>%a%</B></R>)", "a=1",
         R"(<R>%a%<B><![CDATA[1]]></B></R>)"},
        {"a text without a sign keeps its form", R"(<R><B>plain</B></R>)", "a=1", R"(<R><B>plain</B></R>)"},
        {"a value stays text: no element or attribute comes of it", R"(<R x="%v%"><B>%v%</B></R>)",
         "v=<C y=\"1\"/>&amp;\r\n",
         R"(<R x="&lt;C y=&quot;1&quot;/>&amp;amp;"><B><![CDATA[<C y="1"/>&amp;]]></B></R>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = TDbRegistrator::LoadRequest(c.document, c.params);
        EXPECT_EQ(Normal(c.expected), doc->GetXml());
    }
}

TEST(RequestDocuments, LoadFailures) {
    TempFolder folder;
    const std::string broken = folder.File("broken.xml");
    WriteFileBytes(broken, "<Request><RegisterDb></Request>");
    struct Case {
        const char* what;
        std::string request, params, message;
    };
    const Case cases[] = {
        {"a mistyped file name is no request", folder.File("missing.xml"), "", "XML parse error: "},
        {"a file that is no XML names the file", broken, "", broken + ": XML parse error: "},
        {"no document element", "<!-- nothing -->", "", "Can't find document element"},
        {"the empty request", "", "", "Can't find document element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message =
            MessageOf<rtl::Exception>([&] { TDbRegistrator::LoadRequest(c.request, c.params); });
        EXPECT_EQ(c.message, message.substr(0, c.message.size())) << message;
    }
    // A parameter piece without "=" fails the whole load.
    const std::string message =
        MessageOf<rtl::EAssertionFailed>([] { TDbRegistrator::LoadRequest("<R x=\"%a%\"/>", "a=1;b"); });
    EXPECT_EQ(0u, message.find("Assertion failure (ArrayUtils.cpp, line ")) << message;
}

TEST(RequestDocuments, ActiveAndPortAreReadAsTheirTypes) {
    const std::string request = R"(<R><RegisterDb ID="a" Active="%ON%" Port="%PORT%"/></R>)";
    EXPECT_EQ("'yes' is not a valid boolean value",
              MessageOf<rtl::EConvertError>([&] { TDbRegistrator::GetRegisterDbElements(request, "ON=yes;PORT=1"); }));
    auto elements = TDbRegistrator::GetRegisterDbElements(request, "ON=1;PORT=3061");
    ASSERT_EQ(1u, elements.size());
    EXPECT_EQ(3061, elements[0]->GetIntAttr("Port", 3060));
    elements = TDbRegistrator::GetRegisterDbElements(request, "ON=1;PORT=30x");
    EXPECT_EQ("'30x' is not a valid integer value",
              MessageOf<rtl::EConvertError>([&] { elements[0]->GetIntAttr("Port", 3060); }));
}

TEST(RequestDocuments, TheDatabaseIdIsRequiredAndNotEmpty) {
    struct Case {
        std::string element, params, result;
    };
    const Case cases[] = {
        {R"(<RegisterDb ID="db1"/>)", "", "db1"},
        {R"(<RegisterDb ID=" "/>)", "", " "},
        {R"(<RegisterDb/>)", "", "Не задан атрибут \"ID\""},
        {R"(<RegisterDb ID=""/>)", "", "Не задан атрибут \"ID\""},
        {R"(<RegisterDb ID="%ID%"/>)", "ID=", "Не задан атрибут \"ID\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        auto element = ElementOf(c.element, c.params);
        std::string result;
        const std::string message =
            MessageOf<rtl::EXmlError>([&] { result = TDbRegistrator::RequireDbId(element.get()); });
        EXPECT_EQ(c.result, result.empty() ? message : result);
    }
}

// The same Cyrillic request as it may be saved: Windows-1251, or UTF-8 marked
// by a byte-order mark or by its declaration.
TEST(RequestDocuments, UnicodeRequestFilesAreConverted) {
    const std::string ansi = "<Request><RegisterDb ID=\"1\" Caption=\"Карта «Север» №1\"/></Request>";
    const std::string utf8 = Utf8(u8"<Request><RegisterDb ID=\"1\" Caption=\"Карта «Север» №1\"/></Request>");
    const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    TempFolder folder;
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"Windows-1251", ansi},
        {"Windows-1251 declared as such", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + ansi},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-8 with a byte-order mark and a declaration", "\xEF\xBB\xBF" + declared + utf8},
        {"UTF-8 by its declaration", declared + utf8},
        {"UTF-8 by its declaration in another case", "<?xml version='1.0' encoding='utf-8'?>" + utf8},
        // A wrong declaration over Windows-1251 bytes, which are no UTF-8: read as ever.
        {"Windows-1251 declared as UTF-8", declared + ansi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = folder.File("request.xml");
        WriteFileBytes(file, c.bytes);
        auto elements = TDbRegistrator::GetRegisterDbElements(file, "");
        ASSERT_EQ(1u, elements.size());
        EXPECT_EQ("Карта «Север» №1", elements[0]->GetAttr("Caption"));
    }
    // A request text keeps its bytes as they are, whatever its declaration says.
    auto text = TDbRegistrator::GetRegisterDbElements(declared + ansi, "");
    EXPECT_EQ("Карта «Север» №1", text[0]->GetAttr("Caption"));
}

TEST(RequestDocuments, UnicodeRequestFilesWithoutWindows1251FormsAreRefused) {
    TempFolder folder;
    struct Case {
        const char* what;
        std::string bytes, message;
    };
    const Case cases[] = {
        {"a character outside Windows-1251",
         "\xEF\xBB\xBF" + Utf8(u8"<Request>\n  <RegisterDb Caption=\"Карта 中国\"/></Request>"),
         ": the character U+4E2D (line 2, column 30) has no Windows-1251 form"},
        {"one beyond the basic plane", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Utf8(u8"<R a=\"Карта 😀\"/>"),
         ": the character U+1F600 (line 1, column 51) has no Windows-1251 form"},
        {"a byte-order mark over bytes that are no UTF-8", "\xEF\xBB\xBF<R a=\"\xCA\xE0\xF0\xF2\xE0\"/>",
         ": the file begins with the UTF-8 byte-order mark but is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = folder.File("request.xml");
        WriteFileBytes(file, c.bytes);
        EXPECT_EQ(file + c.message,
                  MessageOf<rtl::EXmlError>([&] { TDbRegistrator::GetRegisterDbElements(file, ""); }));
        EXPECT_EQ(c.bytes, ReadFileBytes(file));
    }
}

TEST(RequestDocuments, SpatialParamsMakeTheLocation) {
    auto element = ElementOf(R"(<RegisterDb>
        <SpatialData>
          <Param Name="ENGINE">Orvella</Param>
          <Param Name="EMPTY"></Param>
          <Param Name="NONE">{{null}}</Param>
          <Param Name="Folder">C:\Карты "Север"</Param>
          <Param Name="engine">%ENGINE%</Param>
          <Param Name="Other">x<Param Name="nested">not an item</Param></Param>
        </SpatialData>
        <SpatialData><Param Name="SECOND">ignored</Param></SpatialData>
      </RegisterDb>)",
                             "ENGINE=Local");
    auto params = TDbRegistrator::GetSpatialParams(element.get());
    ASSERT_TRUE(params);
    EXPECT_EQ("<DB ENGINE=\"Local\" Folder=\"C:\\Карты \"\"Север\"\"\" Other=\"x\">",
              admin::MakeDbString(params.get()));
    // A later empty value removes the name again.
    element = ElementOf(
        R"(<R><SpatialData><Param Name="A">1</Param><Param Name="B">2</Param><Param Name="a"/></SpatialData></R>)");
    EXPECT_EQ("<DB B=\"2\">", admin::MakeDbString(TDbRegistrator::GetSpatialParams(element.get()).get()));

    EXPECT_FALSE(
        TDbRegistrator::GetSpatialParams(ElementOf("<RegisterDb><Group><SpatialData/></Group></RegisterDb>").get()));
    EXPECT_EQ("<DB >",
              admin::MakeDbString(TDbRegistrator::GetSpatialParams(ElementOf("<R><SpatialData/></R>").get()).get()));
}

const char kSemData[] = R"(<RegisterDb ID="db1">
  <SemData Driver="Orvella ODBC">
    <Param Name="ODBC DSN">%DSN%<Param Name="Driver">Some Driver</Param><Param Name="Server">main</Param></Param>
    <Param Name="Scheme">geo</Param>
    <Param Name="Empty">{{null}}</Param>
    <Param Name="scheme">last</Param>
  </SemData>
</RegisterDb>)";

TEST(RequestDocuments, DsnParamsAreTheNestedItemsOfOdbcDsn) {
    struct Case {
        const char* what;
        std::string params, dsnName;
    };
    const Case cases[] = {
        {"the requested name", "DSN=Карты", "Карты"},
        {"the null value stands for DSN", "DSN={{null}}", "DSN"},
        {"an unfilled placeholder stays in the name", "X=1", "%DSN%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto element = ElementOf(kSemData, c.params);
        std::string dsnName = "stale";
        auto dsn = TDbRegistrator::GetDsnParams(element.get(), "id-1", dsnName);
        ASSERT_TRUE(dsn);
        EXPECT_EQ(c.dsnName, dsnName);
        EXPECT_EQ(3, dsn->GetCount());
        EXPECT_EQ("Some Driver", dsn->GetStr("Driver", ""));
        // The identifier is set in the document itself; a second call replaces it.
        const std::string item = "<Param Name=\"OrvellaDBID\">id-1</Param>";
        EXPECT_NE(std::string::npos, element->GetXml().find(item)) << element->GetXml();
        dsn = TDbRegistrator::GetDsnParams(element.get(), "id-2", dsnName);
        EXPECT_EQ(3, dsn->GetCount());
        EXPECT_EQ("id-2", dsn->GetStr("OrvellaDBID", ""));
        EXPECT_EQ(std::string::npos, element->GetXml().find(item));
    }

    const char* none[] = {
        R"(<RegisterDb><SemData Driver="d"><Param Name="ODBC DSN">Карты</Param></SemData></RegisterDb>)",
        R"(<RegisterDb><SemData Driver="d"><Param Name="Scheme">geo</Param></SemData></RegisterDb>)",
        R"(<RegisterDb><SpatialData/></RegisterDb>)",
    };
    for (const char* xml : none) {
        SCOPED_TRACE(xml);
        auto element = ElementOf(xml);
        const std::string before = element->GetXml();
        std::string dsnName = "stale";
        EXPECT_FALSE(TDbRegistrator::GetDsnParams(element.get(), "id", dsnName));
        EXPECT_EQ("", dsnName);
        EXPECT_EQ(before, element->GetXml());
    }
}

TEST(RequestDocuments, SemLocationCopiesTheItems) {
    auto element = ElementOf(kSemData, "DSN=Карты");
    const std::string before = element->GetXml();
    struct Case {
        std::string dsnName, expected;
    };
    const Case cases[] = {
        {"", R"(<sem-location driver="Orvella ODBC"><param name="ODBC DSN">Карты</param>)"
             R"(<param name="Scheme">last</param><param name="Empty"></param></sem-location>)"},
        {"Карты01", R"(<sem-location driver="Orvella ODBC"><param name="ODBC DSN">Карты01</param>)"
                    R"(<param name="Scheme">last</param><param name="Empty"></param></sem-location>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsnName);
        auto location = TDbRegistrator::MakeSemLocation(element.get(), c.dsnName);
        ASSERT_TRUE(location);
        EXPECT_EQ(c.expected, location->GetNode()->GetXml());
    }
    EXPECT_EQ(before, element->GetXml());

    // Without an "ODBC DSN" item the created name has nowhere to go.
    element = ElementOf(R"(<R><SemData Driver="d"><Param Name="A">1</Param></SemData></R>)");
    EXPECT_EQ(R"(<sem-location driver="d"><param name="A">1</param></sem-location>)",
              TDbRegistrator::MakeSemLocation(element.get(), "X")->GetNode()->GetXml());

    for (const char* xml : {"<R/>", "<R><SemData/></R>", "<R><SemData><Other/></SemData></R>"})
        EXPECT_FALSE(TDbRegistrator::MakeSemLocation(ElementOf(xml).get(), "X")) << xml;
    EXPECT_EQ("Не задан атрибут \"Driver\"", MessageOf<rtl::EXmlError>([] {
                  TDbRegistrator::MakeSemLocation(
                      ElementOf("<R><SemData><Param Name=\"A\">1</Param></SemData></R>").get(), "");
              }));
}

class RequestDsnTest : public testing_support::OdbcTest {};

TEST_F(RequestDsnTest, SystemDataSourceUnderAFreeName) {
    using ovlib::TOdbcDsnKind;
    const std::string requested = tag_ + "Карты";
    const std::string request =
        "<R><RegisterDb><SemData Driver=\"d\"><Param Name=\"ODBC DSN\">%DSN%"
        "<Param Name=\"Driver\">%DRIVER%</Param><Param Name=\"Server\">main</Param>"
        "</Param></SemData></RegisterDb></R>";
    auto elements = TDbRegistrator::GetRegisterDbElements(request, "DSN=" + requested + ";DRIVER=" + driver_);
    ASSERT_EQ(1u, elements.size());
    std::string dsnName;
    auto dsn = TDbRegistrator::GetDsnParams(elements[0].get(), "db-7", dsnName);
    ASSERT_TRUE(dsn);
    ASSERT_EQ(requested, dsnName);

    const std::string first = TDbRegistrator::CreateSystemDsn(dsn.get(), dsnName);
    const std::string second = TDbRegistrator::CreateSystemDsn(dsn.get(), dsnName);
    EXPECT_EQ(requested, first);
    EXPECT_EQ(requested + "01", second);
    const std::map<std::string, std::string> values = {
        {"Driver", "REG_SZ C:\\windows\\system32\\ovtestdrv.dll"},
        {"Server", "REG_SZ main"},
        {"OrvellaDBID", "REG_SZ db-7"},
    };
    for (const std::string& name : {first, second}) {
        EXPECT_EQ(values, testing_support::RegQuery("HKLM\\SOFTWARE\\ODBC\\ODBC.INI\\" + name)) << name;
        // reg.exe prints names in the console's code page, so the listed name is read here.
        rtl::RegistryKey list;
        std::string driver;
        ASSERT_EQ(ERROR_SUCCESS, list.Open(HKEY_LOCAL_MACHINE, testing_support::kDsnList));
        EXPECT_EQ(ERROR_SUCCESS, list.ReadString(name, driver));
        EXPECT_EQ(driver_, driver);
    }
    EXPECT_FALSE(Listed(TOdbcDsnKind::User, first));

    TDbRegistrator::DeleteDsnIfExists(first, TOdbcDsnKind::System);
    EXPECT_FALSE(Listed(TOdbcDsnKind::System, first));
    EXPECT_FALSE(HasKey(TOdbcDsnKind::System, first));
    EXPECT_TRUE(Listed(TOdbcDsnKind::System, second));
    EXPECT_NO_THROW(TDbRegistrator::DeleteDsnIfExists(first, TOdbcDsnKind::System));
    EXPECT_NO_THROW(TDbRegistrator::DeleteDsnIfExists(second, TOdbcDsnKind::User));
    EXPECT_TRUE(Listed(TOdbcDsnKind::System, second));
}

}  // namespace
