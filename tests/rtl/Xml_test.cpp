#include "rtl/Xml.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rtl/Handles.h"
#include "support/StandInProgram.h"
#include "support/TestUtils.h"

using rtl::ComPtr;
using rtl::EXmlError;
using rtl::IXmlDocument;
using rtl::IXmlElement;
using rtl::IXmlNode;
using rtl::IXmlNodeList;
using testing_support::ReadFileBytes;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;

namespace {

ComPtr<IXmlDocument> Parse(const std::string& text) {
    ComPtr<IXmlDocument> doc = rtl::CreateXmlDocument();
    doc->LoadXML(text);
    return doc;
}

std::string ErrorOf(const std::string& text) {
    return testing_support::MessageOf<EXmlError>([&] { Parse(text); });
}

// Declaration, doctype, comments inside and outside the root, processing
// instructions, CDATA holding markup, Cyrillic names, values and text, attributes
// out of alphabetical order, escapes, a CR LF inside text, an empty element.
const std::string kDocument =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
    "<!DOCTYPE config>"
    "<!-- заголовок -->"
    "<config z=\"последний\" a=\"&lt;&amp;&quot;\" имя=\"Ёж\">"
    "<?orvella режим=\"тест\"?>"
    "<startup id=\"7\" caption=\"База №1\"><![CDATA[<DB path=\"C:\\Данные\">]]></startup>"
    "<!--внутри-->"
    "<empty/>"
    "Текст &amp; ещё\r\nстрока"
    "</config>"
    "<!--после-->";

TEST(Xml, RoundTripIsByteIdentical) {
    ComPtr<IXmlDocument> doc = Parse(kDocument);
    EXPECT_EQ(kDocument, doc->GetXml());

    TempFolder dir;
    std::string file = dir.File("doc.xml");
    doc->Save(file);
    EXPECT_EQ(kDocument, ReadFileBytes(file));
    ComPtr<IXmlDocument> again = rtl::CreateXmlDocument();
    again->Load(file);
    EXPECT_EQ(kDocument, again->GetXml());
    EXPECT_EQ(1, dir.FileCount());  // no temporary file left behind
}

TEST(Xml, ModelOfALoadedDocument) {
    ComPtr<IXmlDocument> doc = Parse(kDocument);
    ComPtr<IXmlNodeList> top = doc->GetChildNodes();
    ASSERT_EQ(5, top->GetCount());
    EXPECT_EQ(rtl::XML_NODE_PROCESSING_INSTRUCTION, top->GetItem(0)->GetNodeType());
    EXPECT_EQ("xml", top->GetItem(0)->GetNodeName());
    EXPECT_EQ("windows-1251", top->GetItem(0)->GetAttr("encoding"));
    EXPECT_EQ("version=\"1.0\" encoding=\"windows-1251\"", top->GetItem(0)->GetText());
    EXPECT_EQ(rtl::XML_NODE_DOCUMENT_TYPE, top->GetItem(1)->GetNodeType());
    EXPECT_EQ(rtl::XML_NODE_COMMENT, top->GetItem(2)->GetNodeType());
    EXPECT_EQ(" заголовок ", top->GetItem(2)->GetText());

    ComPtr<IXmlElement> root = doc->GetDocumentElement();
    ASSERT_TRUE(root);
    EXPECT_EQ("config", root->GetNodeName());
    ASSERT_EQ(3, root->GetAttrCount());
    EXPECT_EQ("z", root->GetAttrName(0));
    EXPECT_EQ("a", root->GetAttrName(1));
    EXPECT_EQ("<&\"", root->GetAttrValue(1));
    EXPECT_EQ("имя", root->GetAttrName(2));
    EXPECT_EQ("Ёж", root->GetAttr("имя"));
    EXPECT_EQ("Текст & ещё\r\nстрока", root->GetText());

    ComPtr<IXmlNodeList> kids = root->GetChildNodes();
    ASSERT_EQ(5, kids->GetCount());
    EXPECT_EQ(rtl::XML_NODE_PROCESSING_INSTRUCTION, kids->GetItem(0)->GetNodeType());
    EXPECT_EQ("orvella", kids->GetItem(0)->GetNodeName());
    EXPECT_EQ("режим=\"тест\"", kids->GetItem(0)->GetText());
    ComPtr<IXmlNode> startup = kids->GetItem(1);
    EXPECT_EQ(rtl::XML_NODE_CDATA_SECTION, startup->GetChildNodes()->GetItem(0)->GetNodeType());
    EXPECT_EQ("<DB path=\"C:\\Данные\">", startup->GetText());
    EXPECT_EQ(rtl::XML_NODE_TEXT, kids->GetItem(4)->GetNodeType());
    EXPECT_EQ("#text", kids->GetItem(4)->GetNodeName());
    EXPECT_TRUE(kids->GetItem(1).As<IXmlElement>());
    EXPECT_FALSE(kids->GetItem(4).As<IXmlElement>());
}

TEST(Xml, EveryHighByteRoundTrips) {
    std::string all;
    for (int b = 0x80; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
    const std::string text = "<r a=\"" + all + "\"><!--" + all + "--><![CDATA[" + all + "]]>" + all + "</r>";
    ComPtr<IXmlDocument> doc = Parse(text);
    EXPECT_EQ(text, doc->GetXml());
    ComPtr<IXmlElement> root = doc->GetDocumentElement();
    EXPECT_EQ(all, root->GetAttr("a"));
    EXPECT_EQ(all + all, root->GetText());
    EXPECT_EQ(all, root->GetChildNodes()->GetItem(0)->GetText());

    // The same bytes put in through the model come out unchanged.
    ComPtr<IXmlElement> e = rtl::CreateXmlElement("r");
    e->SetAttr("a", all);
    e->AppendText(all);
    EXPECT_EQ("<r a=\"" + all + "\">" + all + "</r>", e->GetXml());
}

TEST(Xml, CharacterReferences) {
    struct Case {
        const char* reference;
        const char* reads;   // through the getters
        const char* writes;  // when the document is written again
    } cases[] = {
        {"&#1040;", "А", "А"},          // a letter Windows-1251 has becomes that letter
        {"&#x401;", "Ё", "Ё"},
        {"&#8470;", "№", "№"},
        {"&#152;", "\x98", "\x98"},     // the one byte value without a letter
        {"&#19968;", "?", "&#19968;"},  // a character Windows-1251 lacks stays a reference
        {"&#128;", "?", "&#128;"},
        {"&#65;", "A", "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        ComPtr<IXmlDocument> doc = Parse(std::string("<r v=\"") + c.reference + "\">" + c.reference + "</r>");
        ComPtr<IXmlElement> root = doc->GetDocumentElement();
        EXPECT_EQ(c.reads, root->GetText());
        EXPECT_EQ(c.reads, root->GetAttr("v"));
        EXPECT_EQ(std::string("<r v=\"") + c.writes + "\">" + c.writes + "</r>", doc->GetXml());
    }
}

// The code points of the bytes 0x80-0xFF, written out here from the code page's
// chart rather than taken from the adapter (0x98, which has no letter, as U+0098).
constexpr int kHighHalfCodePoints[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

TEST(Xml, EveryByteValueConvertsByTheCodePage) {
    // Each byte as a reference to its code point and as itself, after 0 to 8
    // bytes of ASCII and between Russian letters, so that it falls on every
    // place of the converters' eight-byte blocks; read through the getters and
    // the views, written back byte for byte.
    for (int b = 1; b < 256; ++b) {
        const int cp = b < 0x80 ? b : b < 0xC0 ? kHighHalfCodePoints[b - 0x80] : 0x0410 + (b - 0xC0);
        const std::string ch(1, static_cast<char>(b));
        const std::string ref = "&#" + std::to_string(cp) + ";";
        for (size_t pad = 0; pad <= 8; ++pad) {
            SCOPED_TRACE(testing_support::Hex(ch) + " after " + std::to_string(pad));
            const std::string before = std::string(pad, 'x') + "жЖ", after = "Яz";
            ComPtr<IXmlDocument> doc =
                Parse("<r v=\"" + before + ref + after + "\">" + before + ref + after + "</r>");
            ComPtr<IXmlElement> root = doc->GetDocumentElement();
            const std::string expected = before + ch + after;
            EXPECT_EQ(expected, root->GetAttr("v"));
            EXPECT_EQ(expected, root->GetText());
            std::string buffer;
            EXPECT_EQ(expected, rtl::XmlNodeView(root.get()).FirstAttr().Value(buffer));
            EXPECT_EQ(expected, rtl::XmlNodeView(root.get()).Text(buffer));
            if (b < 0x80) continue;  // the written forms of ASCII are the escaping test's
            const std::string text = "<r v=\"" + expected + "\"><!--" + expected + "--><![CDATA[" + expected +
                                     ch + ch + "]]>" + expected + "</r>";
            EXPECT_EQ(text, Parse(text)->GetXml());
            EXPECT_EQ("<r v=\"" + expected + "\">" + expected + "</r>", doc->GetXml());
        }
    }
}

TEST(Xml, LongTextsConvertWholeAcrossTheWritersChunks) {
    // Every high byte, with one to three bytes of UTF-8 each, at every offset of
    // a text far longer than the XML library's output chunks, so that sequences
    // are cut at chunk ends; and a character without a byte among them.
    std::string all;
    for (int round = 0; all.size() < 100000; ++round)
        for (int b = 0x80; b <= 0xFF; ++b) all.append(static_cast<size_t>(round % 7), 'a').push_back(static_cast<char>(b));
    const std::string text = "<r v=\"" + all + "\">" + all + "<![CDATA[" + all + "]]></r>";
    ComPtr<IXmlDocument> doc = Parse(text);
    EXPECT_TRUE(doc->GetXml() == text);
    EXPECT_TRUE(doc->GetDocumentElement()->GetAttr("v") == all);
    EXPECT_TRUE(Parse("<r>" + all + "&#19968;" + all + "</r>")->GetXml() == "<r>" + all + "&#19968;" + all + "</r>");
}

TEST(Xml, ValuesAreEscapedByTheWriter) {
    ComPtr<IXmlElement> e = rtl::CreateXmlElement("ChangeDbGenerator");
    e->SetAttr("ID", "a\"b<c&d>e'f");
    e->SetAttr("tab", "1\t2\r\n3");
    e->AppendText("<&>\"'");
    const std::string xml = e->GetXml();
    EXPECT_EQ("<ChangeDbGenerator ID=\"a&quot;b&lt;c&amp;d>e'f\" tab=\"1&#09;2&#13;&#10;3\">&lt;&amp;&gt;\"'"
              "</ChangeDbGenerator>",
              xml);
    ComPtr<IXmlElement> back = Parse(xml)->GetDocumentElement();
    EXPECT_EQ("a\"b<c&d>e'f", back->GetAttr("ID"));
    EXPECT_EQ("1\t2\r\n3", back->GetAttr("tab"));
    EXPECT_EQ("<&>\"'", back->GetText());
}

TEST(Xml, MalformedInputGivesTheParsersText) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"<a><b></a>", "XML parse error: Start-end tags mismatch (line 1, column 9)"},
        {"<a>\r\n<b x=1/></a>", "XML parse error: Error parsing element attribute (line 2, column 6)"},
        {"<a>", "XML parse error: Start-end tags mismatch (line 1, column 3)"},
        {"<а б=\"1\"><!-- x", "XML parse error: Error parsing comment (line 1, column 15)"},
        // Text outside any element is no document (a mistyped file name, say).
        {"C:\\Запросы\\reg.xml", "XML parse error: Text outside the document element (line 1, column 1)"},
        {"<a/>\r\n  junk", "XML parse error: Text outside the document element (line 2, column 3)"},
        {"<a/><![CDATA[x]]>", "XML parse error: Text outside the document element (line 1, column 14)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.message, ErrorOf(c.text)) << c.text;

    // A failed load leaves the document as it was.
    ComPtr<IXmlDocument> doc = Parse("<ok/>");
    EXPECT_THROW(doc->LoadXML("<broken"), EXmlError);
    EXPECT_EQ("<ok/>", doc->GetXml());
}

TEST(Xml, EmptyTextIsADocumentWithoutElement) {
    for (const char* text : {"", "<!-- only a comment -->", "<?xml version=\"1.0\"?>"}) {
        ComPtr<IXmlDocument> doc = Parse(text);
        EXPECT_FALSE(doc->GetDocumentElement()) << text;
        EXPECT_EQ(text, doc->GetXml());
    }
}

TEST(Xml, NewDocumentsAndDeclaration) {
    ComPtr<IXmlDocument> request = rtl::CreateXmlDocument("GetExtraDbInformation");
    request->GetDocumentElement()->SetAttr("ID", "7");
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"windows-1251\"?><GetExtraDbInformation ID=\"7\"/>",
              request->GetXml());

    ComPtr<IXmlDocument> doc = rtl::CreateXmlDocument();
    EXPECT_EQ("", doc->GetXml());
    doc->AppendProcessingInstruction("xml", "version=\"1.0\" encoding=\"koi8-r\"");
    doc->AppendElement("settings")->AppendCDATA("");
    doc->AppendComment("c");
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"koi8-r\"?><settings><![CDATA[]]></settings><!--c-->",
              doc->GetXml());
    EXPECT_EQ("koi8-r", doc->GetChildNodes()->GetItem(0)->GetAttr("encoding"));

    EXPECT_THROW(doc->AppendProcessingInstruction("xml", "version=1.0"), EXmlError);
    EXPECT_EQ(3, doc->GetChildNodes()->GetCount());  // the refused declaration was not added
    // A declaration or a second document cannot go inside an element.
    EXPECT_THROW(doc->GetDocumentElement()->AppendProcessingInstruction("xml", "version=\"1.0\""), EXmlError);
    EXPECT_THROW(doc->GetDocumentElement()->AppendChild(doc.get()), EXmlError);
    EXPECT_THROW(doc->GetDocumentElement()->AppendText("x")->SetAttr("a", "b"), EXmlError);
    EXPECT_THROW(doc->AppendText("text outside the root"), EXmlError);
    EXPECT_THROW(doc->AppendCDATA("text outside the root"), EXmlError);
    // Texts that would end a comment, an instruction or the declaration early.
    ComPtr<IXmlElement> root = doc->GetDocumentElement();
    EXPECT_THROW(root->AppendComment("a -- b"), EXmlError);
    EXPECT_THROW(root->AppendProcessingInstruction("pi", "a ?> b"), EXmlError);
    EXPECT_THROW(doc->GetChildNodes()->GetItem(0)->SetAttr("encoding", "x?>"), EXmlError);
    EXPECT_THROW(doc->AppendProcessingInstruction("xml", "version=\"1.0\"/><x a=\"1\""), EXmlError);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"koi8-r\"?><settings><![CDATA[]]>x</settings><!--c-->",
              doc->GetXml());
}

TEST(Xml, AttributesGetAndSet) {
    ComPtr<IXmlElement> e = Parse("<r b=\"2\" a=\"1\" empty=\"\" t=\"TRUE\" f=\"0\" n=\"-12\" bad=\"x\"/>")
                                ->GetDocumentElement();
    e->SetAttr("b", "3");  // in place
    e->SetAttr("c", "4");  // appended
    EXPECT_EQ("<r b=\"3\" a=\"1\" empty=\"\" t=\"TRUE\" f=\"0\" n=\"-12\" bad=\"x\" c=\"4\"/>", e->GetXml());
    EXPECT_TRUE(e->HasAttr("empty"));
    EXPECT_FALSE(e->HasAttr("B"));  // names are case-sensitive
    EXPECT_EQ("dflt", e->GetAttr("missing", "dflt"));
    EXPECT_EQ("", e->GetAttr("empty", "dflt"));
    EXPECT_EQ("1", e->RequireAttr("a"));
    try {
        e->RequireAttr("ID");
        ADD_FAILURE() << "no error";
    } catch (const EXmlError& ex) {
        EXPECT_EQ("Не задан атрибут \"ID\"", ex.Message());
    }
    EXPECT_TRUE(e->GetBoolAttr("t", false));
    EXPECT_FALSE(e->GetBoolAttr("f", true));
    EXPECT_TRUE(e->GetBoolAttr("missing", true));
    EXPECT_THROW(e->GetBoolAttr("bad", true), rtl::EConvertError);
    EXPECT_THROW(e->GetBoolAttr("n", true), rtl::EConvertError);
    EXPECT_EQ(-12, e->GetIntAttr("n", 0));
    EXPECT_EQ(3060, e->GetIntAttr("missing", 3060));
    EXPECT_THROW(e->GetIntAttr("bad", 0), rtl::EConvertError);
    EXPECT_THROW(e->GetAttrName(8), EXmlError);
}

TEST(Xml, SelectNodesTakesDirectChildrenByExactName) {
    ComPtr<IXmlElement> root =
        Parse("<r><Param n=\"1\"/><param n=\"x\"/><g><Param n=\"deep\"/></g>t<Param n=\"2\"/></r>")
            ->GetDocumentElement();
    ComPtr<IXmlNodeList> items = root->SelectNodes("Param");
    ASSERT_EQ(2, items->GetCount());
    EXPECT_EQ("1", items->GetItem(0)->GetAttr("n"));
    EXPECT_EQ("2", items->GetItem(1)->GetAttr("n"));
    try {
        items->GetItem(2);
        ADD_FAILURE() << "no error";
    } catch (const EXmlError& e) {
        EXPECT_EQ("List index out of bounds (2)", e.Message());
    }
    EXPECT_THROW(items->GetItem(-1), EXmlError);
    EXPECT_EQ(0, root->SelectNodes("Узел")->GetCount());  // Cyrillic is a plain name
    for (const char* bad : {"", "g/Param", "*", "1a", "a b", "@n"}) {
        EXPECT_THROW(root->SelectNodes(bad), EXmlError) << bad;
    }
}

TEST(Xml, SetTextOfAnElementKeepsItsElements) {
    ComPtr<IXmlElement> e = Parse("<r>a<x/><![CDATA[b]]><!--c-->d</r>")->GetDocumentElement();
    EXPECT_EQ("abd", e->GetText());
    e->SetText("new <text>");
    EXPECT_EQ("<r><x/><!--c--><![CDATA[new <text>]]></r>", e->GetXml());
    EXPECT_EQ("new <text>", e->GetText());
}

TEST(Xml, RemovedNodesStayUsable) {
    ComPtr<IXmlDocument> doc = Parse("<r><a k=\"1\"><b/></a><c/></r>");
    ComPtr<IXmlElement> root = doc->GetDocumentElement();
    ComPtr<IXmlNodeList> before = root->GetChildNodes();
    ComPtr<IXmlNode> a = before->GetItem(0);

    root->RemoveChild(a.get());
    EXPECT_EQ("<r><c/></r>", doc->GetXml());
    EXPECT_EQ("<a k=\"1\"><b/></a>", a->GetXml());
    EXPECT_EQ("<c/>", before->GetItem(1)->GetXml());  // an older list still works

    root->RemoveChild(a.get());  // no longer a child: nothing happens
    ComPtr<IXmlNode> other = Parse("<z/>")->GetDocumentElement();
    root->RemoveChild(other.get());
    root->RemoveChild(nullptr);
    EXPECT_EQ("<r><c/></r>", doc->GetXml());

    root->AppendChild(a.get());  // and it can be put back
    EXPECT_EQ("<r><c/><a k=\"1\"><b/></a></r>", doc->GetXml());

    root->RemoveAllChildren();
    EXPECT_EQ("<r/>", doc->GetXml());
    EXPECT_EQ("b", a->GetChildNodes()->GetItem(0)->GetNodeName());

    // The nodes outlive the document reference and a reload of the document.
    ComPtr<IXmlNode> c = before->GetItem(1);
    doc->LoadXML("<other/>");
    EXPECT_EQ("<c/>", c->GetXml());
    doc.reset();
    root.reset();
    EXPECT_EQ("<a k=\"1\"><b/></a>", a->GetXml());
}

TEST(Xml, CloneAndMoveBetweenDocuments) {
    ComPtr<IXmlDocument> source = Parse("<r><item id=\"1\">text<sub/></item></r>");
    ComPtr<IXmlNode> item = source->GetDocumentElement()->GetChildNodes()->GetItem(0);

    ComPtr<IXmlNode> deep = item->CloneNode(true);
    deep->SetAttr("id", "2");
    ComPtr<IXmlNode> shallow = item->CloneNode(false);
    EXPECT_EQ("<item id=\"1\">text<sub/></item>", item->GetXml());
    EXPECT_EQ("<item id=\"2\">text<sub/></item>", deep->GetXml());
    EXPECT_EQ("<item id=\"1\"/>", shallow->GetXml());

    ComPtr<IXmlDocument> target = rtl::CreateXmlDocument("SetExtraDbInformation");
    ComPtr<IXmlElement> troot = target->GetDocumentElement();
    troot->AppendChild(deep.get());  // a copy of another document's node goes in
    troot->AppendChild(item.get());  // a node moves out of its document
    item->SetAttr("moved", "1");     // and the reference now stands for the copy
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"windows-1251\"?><SetExtraDbInformation>"
              "<item id=\"2\">text<sub/></item><item id=\"1\" moved=\"1\">text<sub/></item>"
              "</SetExtraDbInformation>",
              target->GetXml());
    EXPECT_EQ("<r/>", source->GetXml());

    ComPtr<IXmlNode> docCopy = target->CloneNode(true);
    target->GetDocumentElement()->RemoveAllChildren();
    EXPECT_EQ(rtl::XML_NODE_DOCUMENT, docCopy->GetNodeType());
    EXPECT_NE(std::string::npos, docCopy->GetXml().find("moved"));
}

TEST(Xml, FileErrors) {
    TempFolder dir;
    ComPtr<IXmlDocument> doc = rtl::CreateXmlDocument("config");
    EXPECT_THROW(doc->Load(dir.File("missing.xml")), EXmlError);
    EXPECT_THROW(doc->Save(dir.File("no such folder\\a.xml")), EXmlError);

    // A malformed file names itself in the error.
    std::string bad = dir.File("bad.xml");
    WriteFileBytes(bad, "<a><b></a>");
    try {
        doc->Load(bad);
        ADD_FAILURE() << "no error";
    } catch (const EXmlError& e) {
        EXPECT_EQ(bad + ": XML parse error: Start-end tags mismatch (line 1, column 9)", e.Message());
    }

    // A read-only target is not replaced, and nothing is left beside it.
    std::string locked = dir.File("ro.xml");
    WriteFileBytes(locked, "old");
    SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_THROW(doc->Save(locked), EXmlError);
    EXPECT_EQ("old", ReadFileBytes(locked));
    EXPECT_EQ(2, dir.FileCount());

    // So is one another program holds open.
    SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE held = CreateFileA(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_THROW(doc->Save(locked), EXmlError);
    CloseHandle(held);
    EXPECT_EQ("old", ReadFileBytes(locked));
    EXPECT_EQ(2, dir.FileCount());
    doc->Save(locked);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"windows-1251\"?><config/>", ReadFileBytes(locked));
}

// ---- saves ended by their process ---------------------------------------------------

// A save run by this executable in a process of its own (XmlSaveChild below) on
// the file named by kChildTarget: it writes a large text, which reaches its
// temporary file; then, when kChildEvents names a pair of events, it signals
// "<name>.ready", waits for "<name>.go" and commits; else it ends its process
// before the rename.
constexpr char kChildTarget[] = "OV_XML_SAVE_TARGET";
constexpr char kChildEvents[] = "OV_XML_SAVE_EVENTS";
constexpr UINT kEndedBeforeTheRename = 3;
constexpr DWORD kChildWaitMs = 60000;  // only so that a lost child fails the test

std::string Environment(const char* name) {
    char value[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n < sizeof value ? std::string(value, n) : std::string();
}

// A text large enough to reach a file before its end: 20000 elements in root.
void WriteLargeText(rtl::XmlBuilder& out, std::string_view root) {
    out.BeginElement(root);
    for (int i = 0; i < 20000; ++i) {
        out.BeginElement("e");
        out.Attr("n", std::to_string(i));
        out.EndElement();
    }
    out.EndElement();
}

const std::string kChildText = [] {
    rtl::XmlTextWriter text;
    WriteLargeText(text, "child");
    return std::string(text.Text());
}();

TEST(XmlSaveChild, WritesBesideTheTarget) {
    const std::string target = Environment(kChildTarget);
    if (target.empty()) GTEST_SKIP() << "runs in a process started by the save tests";
    rtl::XmlTextWriter text(target);
    WriteLargeText(text, "child");
    const std::string events = Environment(kChildEvents);
    if (events.empty()) TerminateProcess(GetCurrentProcess(), kEndedBeforeTheRename);
    rtl::unique_handle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, (events + ".ready").c_str()));
    rtl::unique_handle go(OpenEventA(SYNCHRONIZE, FALSE, (events + ".go").c_str()));
    ASSERT_TRUE(ready && go);
    SetEvent(ready.get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(go.get(), kChildWaitMs));
    text.Commit();
}

// Starts XmlSaveChild on target; events as kChildEvents, or empty.
rtl::unique_handle StartSaveChild(const std::string& target, const std::string& events) {
    testing_support::ScopedEnvironment to(kChildTarget, target);
    testing_support::ScopedEnvironment with(kChildEvents, events);
    std::string exe(MAX_PATH, '\0');
    exe.resize(GetModuleFileNameA(nullptr, exe.data(), MAX_PATH));
    std::string command = "\"" + exe + "\" --gtest_filter=XmlSaveChild.*";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return rtl::unique_handle();
    CloseHandle(info.hThread);
    return rtl::unique_handle(info.hProcess);
}

// The exit code of a child, once it has ended.
DWORD ExitCodeOf(const rtl::unique_handle& child) {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(child.get(), kChildWaitMs) == WAIT_OBJECT_0) GetExitCodeProcess(child.get(), &code);
    return code;
}

TEST(Xml, TheNextSaveRemovesWhatAnEndedSaveLeft) {
    using Save = void (*)(const std::string&);
    const struct {
        const char* what;
        Save save;
    } saves[] = {
        {"document", [](const std::string& file) { rtl::CreateXmlDocument("new")->Save(file); }},
        {"text writer",
         [](const std::string& file) {
             rtl::XmlTextWriter text(file);
             text.Declaration({{"version", "1.0"}, {"encoding", "windows-1251"}});
             text.BeginElement("new");
             text.EndElement();
             text.Commit();
         }},
    };
    for (const auto& s : saves) {
        SCOPED_TRACE(s.what);
        TempFolder dir;
        const std::string target = dir.File("Orvella.cfg");
        // Files that only look alike: another target's temporary file, and names of
        // other forms beside this target.
        const std::vector<std::string> kept = {"Orvella.cfg",
                                               "Orvella.cfg.bak",
                                               "Orvella.cfg.ovx0000000G.tmp",
                                               "Orvella.cfg.ovx1.tmp",
                                               "Orvella.cfgx.ovx00000001.tmp",
                                               "Other.cfg.ovx00000001.tmp"};
        for (const std::string& name : kept) WriteFileBytes(dir.File(name), name);

        rtl::unique_handle child = StartSaveChild(target, "");
        ASSERT_TRUE(child);
        ASSERT_EQ(kEndedBeforeTheRename, ExitCodeOf(child));
        ASSERT_EQ(kept.size() + 1, dir.Files().size());
        EXPECT_EQ("Orvella.cfg", ReadFileBytes(target));
        // Another one left behind, named in another case: the same target to the file system.
        WriteFileBytes(dir.File("ORVELLA.cfg.ovx0000ABCD.tmp"), "left");

        s.save(target);
        EXPECT_EQ("<?xml version=\"1.0\" encoding=\"windows-1251\"?><new/>", ReadFileBytes(target));
        EXPECT_EQ(kept, dir.Files());
        for (size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], ReadFileBytes(dir.File(kept[i])));
    }
}

// A save in another process, between its first write and its rename, keeps its
// temporary file through a save of the same target here, and replaces the file last.
TEST(Xml, ASaveRunningElsewhereKeepsItsTemporaryFile) {
    TempFolder dir;
    const std::string target = dir.File("Orvella.cfg");
    const std::string events = "OvXmlSaveTest." + std::to_string(GetCurrentProcessId());
    rtl::unique_handle ready(CreateEventA(nullptr, TRUE, FALSE, (events + ".ready").c_str()));
    rtl::unique_handle go(CreateEventA(nullptr, TRUE, FALSE, (events + ".go").c_str()));
    ASSERT_TRUE(ready && go);
    rtl::unique_handle child = StartSaveChild(target, events);
    ASSERT_TRUE(child);
    HANDLE either[] = {ready.get(), child.get()};
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, either, FALSE, kChildWaitMs));
    const std::vector<std::string> childTemp = dir.Files();
    ASSERT_EQ(1u, childTemp.size());
    // While the child writes, its file refuses deletion, here as in the save below.
    EXPECT_FALSE(DeleteFileA(dir.File(childTemp[0]).c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());

    rtl::CreateXmlDocument("here")->Save(target);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"windows-1251\"?><here/>", ReadFileBytes(target));
    EXPECT_EQ(2, dir.FileCount());

    SetEvent(go.get());
    EXPECT_EQ(0u, ExitCodeOf(child));
    EXPECT_EQ(kChildText, ReadFileBytes(target));
    EXPECT_EQ(1, dir.FileCount());
}

}  // namespace

namespace {

// The document's content as a view walk sees it: one line per node, indented by depth.
std::string Walk(const rtl::XmlNodeView& node, int depth = 0) {
    std::string out, buffer, other;
    for (rtl::XmlNodeView c = node.FirstChild(); c; c = c.NextSibling()) {
        out.append(static_cast<size_t>(depth), ' ').append(c.Name(buffer));
        for (rtl::XmlAttrView a = c.FirstAttr(); a; a = a.Next()) {
            std::string_view name = a.Name(buffer);
            out.append(" ").append(name).append("=").append(a.Value(other));
        }
        if (c.Type() == rtl::XML_NODE_TEXT || c.Type() == rtl::XML_NODE_CDATA_SECTION)
            out.append(" [").append(c.Text(buffer)).append("]");
        out.append("\n").append(Walk(c, depth + 1));
    }
    return out;
}

}  // namespace

TEST(Xml, ViewsWalkWhatTheNodeObjectsShow) {
    ComPtr<IXmlDocument> doc =
        Parse("<?xml version=\"1.0\" encoding=\"windows-1251\"?><!-- до --><конфиг имя=\"Карта\" b=\"2\">т1"
              "<a/><![CDATA[т2]]><?pi data?></конфиг>");
    // Detached nodes are out of sight, at document level and inside elements.
    ComPtr<IXmlNode> gone = doc->AppendComment("gone");
    doc->RemoveChild(gone.get());
    EXPECT_EQ(Walk(rtl::XmlNodeView(doc.get())),
              "xml version=1.0 encoding=windows-1251\n#comment\nконфиг имя=Карта b=2\n #text [т1]\n a\n #cdata-section [т2]\n pi\n");
    EXPECT_FALSE(rtl::XmlNodeView(gone.get()).NextSibling());
    ComPtr<IXmlElement> root = doc->GetDocumentElement();
    std::string buffer = "stale";
    EXPECT_EQ(rtl::XmlNodeView(root.get()).Text(buffer), root->GetText());
    EXPECT_FALSE(rtl::XmlNodeView(root.get()).NextSibling());
    EXPECT_THROW(rtl::XmlNodeView(nullptr), EXmlError);
}

TEST(Xml, ViewsBuildWhatTheNodeObjectsBuild) {
    ComPtr<IXmlDocument> doc = rtl::CreateXmlDocument();
    doc->AppendProcessingInstruction("xml", "version=\"1.0\"");
    rtl::XmlNodeView top = rtl::XmlNodeView(doc.get()).AppendElement("корень");
    top.SetAttr("a", "1");
    top.SetAttr("б", "<\"&\">");
    top.SetAttr("a", "");  // replaced in place
    rtl::XmlNodeView child = top.AppendElement("c");
    child.AppendCDATA("");
    top.AppendCDATA("текст ]]> конец");
    EXPECT_THROW(rtl::XmlNodeView(doc.get()).AppendCDATA("x"), EXmlError);  // no text outside the root
    doc->AppendComment("после");  // still before anything detached
    EXPECT_EQ(doc->GetXml(),
              "<?xml version=\"1.0\"?><корень a=\"\" б=\"&lt;&quot;&amp;&quot;>\"><c><![CDATA[]]></c>"
              "<![CDATA[текст ]]]]><![CDATA[> конец]]></корень><!--после-->");
    EXPECT_EQ(doc->GetDocumentElement()->GetText(), "текст ]]> конец");
}

// One tree given to both builders: the writer's text must be the model's own.
void BuildSample(rtl::XmlBuilder& out, const std::string& value) {
    out.BeginElement("корень");
    out.Attr("v", value);
    out.Attr(":_a-1.b", "безымянный");
    out.BeginElement("пусто");
    out.EndElement();
    out.BeginElement("Ёж.№1");
    out.CDATA(value);
    out.CDATA("");
    out.EndElement();
    out.CDATA(value);
    out.EndElement();
}

TEST(Xml, TextWriterWritesWhatTheModelWrites) {
    // Every byte value but NUL, the markup characters together, a CDATA end
    // inside and at the end of a text, and text cut at a NUL.
    std::vector<std::string> values = {"<&\"'>", "a]]>b]]]>]]>", std::string("до\0после", 15), ""};
    for (int b = 1; b < 256; ++b) values.push_back(std::string("x") + static_cast<char>(b) + "y");
    for (const std::string& value : values) {
        ComPtr<IXmlDocument> doc = rtl::CreateXmlDocument();
        doc->AppendProcessingInstruction("xml", "version=\"1.0\"")->SetAttr("encoding", "windows-1251");
        rtl::XmlTreeBuilder nodes(doc.get());
        BuildSample(nodes, value);
        rtl::XmlTextWriter text;
        text.Declaration({{"version", "1.0"}, {"encoding", "windows-1251"}});
        BuildSample(text, value);
        EXPECT_EQ(std::string(text.Text()), doc->GetXml()) << testing_support::Hex(value);
    }
}

TEST(Xml, TextWriterRefusesWhatTheModelRefuses) {
    rtl::XmlTextWriter text;
    EXPECT_THROW(text.Declaration({{"encoding", "a?>b"}}), EXmlError);
    EXPECT_EQ(text.Text(), "");
    text.BeginElement("a");
    text.CDATA("x");
    EXPECT_THROW(text.Attr("late", "1"), EXmlError);
    EXPECT_THROW(text.Commit(), EXmlError);  // kept in memory: no file to end
}

// Names the parser would not read back: each is refused where it comes in,
// before anything changes, by the model and by the writer alike.
const std::vector<std::string> kBadNames = {"",    "a b", "a\"b", "a'b", "<a",  "a<b", "a=b",  "a>b",
                                            "a/b", "a&b", "1a",    "-a",  ".a",  "a\tb", "a;b", "a?b",
                                            std::string("a\0b", 3)};

TEST(Xml, BadNamesAreRefusedWhereTheyComeIn) {
    for (const std::string& bad : kBadNames) {
        SCOPED_TRACE(testing_support::Hex(bad));
        const std::string message = "Invalid XML name \"" + bad + "\"";
        ComPtr<IXmlDocument> doc = Parse("<r a=\"1\"><x/></r>");
        ComPtr<IXmlElement> root = doc->GetDocumentElement();
        EXPECT_EQ(message, testing_support::MessageOf<EXmlError>([&] { root->AppendElement(bad); }));
        EXPECT_EQ(message, testing_support::MessageOf<EXmlError>([&] { root->SetAttr(bad, "v"); }));
        EXPECT_EQ(message, testing_support::MessageOf<EXmlError>([&] { doc->AppendElement(bad); }));
        EXPECT_EQ(message, testing_support::MessageOf<EXmlError>([&] { rtl::CreateXmlElement(bad); }));
        if (!bad.empty()) {  // no name: a document without document element
            EXPECT_EQ(message, testing_support::MessageOf<EXmlError>([&] { rtl::CreateXmlDocument(bad); }));
        }
        rtl::XmlNodeView view(root.get());
        EXPECT_EQ(message, testing_support::MessageOf<EXmlError>([&] { view.AppendElement(bad); }));
        EXPECT_EQ(message, testing_support::MessageOf<EXmlError>([&] { view.SetAttr(bad, "v"); }));
        EXPECT_EQ("<r a=\"1\"><x/></r>", doc->GetXml());

        rtl::XmlTextWriter text;
        text.BeginElement("r");
        text.Attr("a", "1");
        EXPECT_EQ(message, testing_support::MessageOf<EXmlError>([&] { text.Attr(bad, "v"); }));
        EXPECT_EQ(message, testing_support::MessageOf<EXmlError>([&] { text.BeginElement(bad); }));
        EXPECT_EQ("<r a=\"1\"", text.Text());
        rtl::XmlTextWriter declared;
        EXPECT_THROW(declared.Declaration({{"version", "1.0"}, {bad, "x"}}), EXmlError);
        EXPECT_EQ("", declared.Text());
    }
}

// Cyrillic letters, digits, "-", "." and ":" and every byte from 0x80 up (the
// parser takes them all as letters) stay good names, written and read back as they were.
TEST(Xml, GoodNamesRoundTrip) {
    std::vector<std::string> names = {"Карта", "ЯЁяё", "_x", ":x", "a-1.b:c", "№1", "Ёж", "x\xB7"};
    for (int b = 0x80; b < 0x100; ++b) names.push_back(std::string(1, static_cast<char>(b)) + "1");
    ComPtr<IXmlDocument> doc = rtl::CreateXmlDocument("корень");
    for (const std::string& name : names) {
        doc->GetDocumentElement()->AppendElement(name)->SetAttr(name, "значение");
    }
    ComPtr<IXmlNodeList> back = Parse(doc->GetXml())->GetDocumentElement()->GetChildNodes();
    ASSERT_EQ(static_cast<int>(names.size()), back->GetCount());
    for (size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(names[k], back->GetItem(static_cast<int>(k))->GetNodeName()) << testing_support::Hex(names[k]);
        EXPECT_EQ("значение", back->GetItem(static_cast<int>(k))->GetAttr(names[k]));
    }
}

// Elements nested depth levels deep, as the model writes them.
std::string Nested(int depth) {
    std::string text;
    for (int i = 1; i < depth; ++i) text += "<e>";
    text += "<e/>";
    for (int i = 1; i < depth; ++i) text += "</e>";
    return text;
}

// The parser nests without recursion and the limit is checked the same way: on a
// 256 KB stack a document at the limit loads, is written and goes; a deeper one
// is a parse error at its first element too deep.
TEST(Xml, NestingDeeperThanTheLimitIsAParseError) {
    const std::string tooDeep = "XML parse error: Elements nested deeper than 256 levels (line 1, column " +
                                std::to_string(3 * rtl::kXmlMaxDepth + 1) + ")";
    struct Case {
        int depth;
        const char* error;
    } cases[] = {{rtl::kXmlMaxDepth, "(no error)"}, {rtl::kXmlMaxDepth + 1, tooDeep.c_str()}, {100000, tooDeep.c_str()}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.depth);
        const std::string text = Nested(k.depth);
        std::string xml, error;
        testing_support::RunOnStack(256 * 1024, [&] {
            ComPtr<IXmlDocument> doc = rtl::CreateXmlDocument();
            error = testing_support::MessageOf<EXmlError>([&] { doc->LoadXML(text); });
            xml = doc->GetXml();
        });
        EXPECT_EQ(k.error, error);
        EXPECT_EQ(error == "(no error)" ? text : "", xml);
    }
    // Texts, comments and the like below the deepest element are no level of their own.
    std::string atTheLimit;
    for (int i = 0; i < rtl::kXmlMaxDepth; ++i) atTheLimit += "<e>";
    atTheLimit += "text<!--c--><![CDATA[d]]><?pi?>";
    for (int i = 0; i < rtl::kXmlMaxDepth; ++i) atTheLimit += "</e>";
    EXPECT_EQ(atTheLimit, Parse(atTheLimit)->GetXml());
}

TEST(Xml, TextWriterReplacesTheFileOnlyOnCommit) {
    TempFolder dir;
    std::string path = dir.File("big.xml");
    WriteFileBytes(path, "old");
    // Large enough to reach the file before the end.
    std::string expected = "<r>";
    for (int i = 0; i < 20000; ++i) expected += "<e n=\"" + std::to_string(i) + "\"/>";
    {
        rtl::XmlTextWriter text(path);
        WriteLargeText(text, "r");
        EXPECT_EQ(2, dir.FileCount());  // the temporary file beside the target
    }  // no Commit
    EXPECT_EQ("old", ReadFileBytes(path));
    EXPECT_EQ(1, dir.FileCount());
    {
        rtl::XmlTextWriter text(path);
        WriteLargeText(text, "r");
        text.Commit();
    }
    EXPECT_EQ(expected + "</r>", ReadFileBytes(path));
    EXPECT_EQ(1, dir.FileCount());
    // A read-only target is refused, and nothing is left beside it.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    rtl::XmlTextWriter small(path);
    small.BeginElement("s");
    small.EndElement();
    EXPECT_THROW(small.Commit(), EXmlError);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(expected + "</r>", ReadFileBytes(path));
    EXPECT_EQ(1, dir.FileCount());
}

// Node objects' blocks are kept once the objects go, and given back to the
// system when the pool is freed; the document's nodes are reached as before.
TEST(XmlBlockPool, FreeingItGivesBackTheBlocksOfNodeObjectsThatWent) {
    using testing_support::HeapBytesInUse;
    constexpr int kNodes = 10000;
    ComPtr<IXmlDocument> doc = rtl::CreateXmlDocument("r");
    rtl::XmlNodeView root(doc->GetDocumentElement().get());
    for (int i = 0; i < kNodes; ++i) root.AppendElement("e");
    ComPtr<IXmlNodeList> children = doc->GetDocumentElement()->GetChildNodes();
    std::vector<ComPtr<IXmlNode>> nodes;
    nodes.reserve(kNodes);
    rtl::FreeXmlBlockPool();  // what earlier tests left
    const long long start = HeapBytesInUse();
    for (int i = 0; i < kNodes; ++i) nodes.push_back(children->GetItem(i));
    nodes.clear();
    EXPECT_GE(HeapBytesInUse() - start, kNodes * 32LL);  // kept for reuse
    rtl::FreeXmlBlockPool();
    EXPECT_LT(HeapBytesInUse() - start, 16 * 1024);
    EXPECT_EQ(children->GetItem(kNodes - 1)->GetNodeName(), "e");
}
