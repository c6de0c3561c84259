#include "ovlib/XMLWrappers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "support/TestUtils.h"

namespace {

using testing_support::SlotOf;

using ovlib::IXMLParams;
using rtl::ComPtr;

const char kIntMessage[] = "Невозможно сконвертировать XStr-строку \"\" в целое значение.\r\nОшибка: ";
const char kBoolMessage[] = "Невозможно сконвертировать XStr-строку \"yes\" в логическое значение.";

ComPtr<rtl::IXmlDocument> Parse(const std::string& xml) {
    auto doc = rtl::CreateXmlDocument();
    doc->LoadXML(xml);
    return doc;
}

ComPtr<IXMLParams> SetOf(const ComPtr<rtl::IXmlDocument>& doc) {
    return ovlib::CreateXMLParams(ComPtr<rtl::IXmlNode>(doc->GetDocumentElement()), "Param", "Name");
}

// The outcome of an operation as text: its result, or "!" and the exception's message.
std::string Outcome(const std::function<std::string()>& op) {
    try {
        return op();
    } catch (const rtl::Exception& e) {
        return "!" + e.Message();
    }
}

std::string B(bool v) { return v ? "true" : "false"; }

std::string BytesOf(const rtl::Variant& v) {
    if (v.IsNull()) return "null";
    if (v.Type() != (VT_ARRAY | VT_UI1) || v.DimCount() != 1 || v.LowBound(1) != 0) return "bad variant";
    return std::string(reinterpret_cast<const char*>(v.RawData()), v.ElementCount());
}

struct EdgeCase {
    const char* what;
    const char* xml;  // the container is the document element
    std::function<std::string(IXMLParams&)> op;
    std::string result;
    const char* after;  // the container afterwards; nullptr when unchanged
};

TEST(XMLParams, EdgeCases) {
    const char* dup = "<c><Param Name=\"a\">1</Param><Param Name=\"A\">2</Param><Param Name=\"a\">3</Param></c>";
    const char* nul = "<c><Param Name=\"n\">{{null}}</Param></c>";
    const char* one = "<c><Param Name=\"x\">v</Param></c>";
    const EdgeCase cases[] = {
        // Names: first match in document order, A-Z folded, nothing else.
        {"dup get", dup, [](IXMLParams& p) { return p.GetStr("A", "d"); }, "1", nullptr},
        {"dup delete", dup,
         [](IXMLParams& p) {
             p.Delete("A");
             return std::string();
         },
         "", "<c><Param Name=\"A\">2</Param><Param Name=\"a\">3</Param></c>"},
        {"dup set", dup,
         [](IXMLParams& p) {
             p.SetStr("a", "x");
             return std::string();
         },
         "", "<c><Param Name=\"a\">x</Param><Param Name=\"A\">2</Param><Param Name=\"a\">3</Param></c>"},
        {"cyrillic case", "<c><Param Name=\"Имя\">1</Param></c>",
         [](IXMLParams& p) { return B(p.Exists("имя")) + B(p.Exists("Имя")); }, "falsetrue", nullptr},
        // Null values.
        {"null str", nul, [](IXMLParams& p) { return p.GetStr("n", "d") + p.GetStr(0, "e"); }, "de", nullptr},
        {"null int", nul, [](IXMLParams& p) { return std::to_string(p.GetInt("n", 7) + p.GetInt(0, 1)); }, "8",
         nullptr},
        {"null bool", nul, [](IXMLParams& p) { return B(p.GetBool("n", true)) + B(p.GetBool(0, false)); }, "truefalse",
         nullptr},
        {"null binary", nul, [](IXMLParams& p) { return BytesOf(p.GetBinary("n")) + BytesOf(p.GetBinary(0)); },
         "nullnull", nullptr},
        {"null is null", nul, [](IXMLParams& p) { return B(p.IsNull("N")) + B(p.IsNull(0)); }, "truetrue", nullptr},
        {"null text is exact", "<c><Param Name=\"n\">{{NULL}}</Param></c>",
         [](IXMLParams& p) { return B(p.IsNull(0)) + p.GetStr(0, "d"); }, "false{{NULL}}", nullptr},
        // Missing items: getters give their default, the rest raise.
        {"missing getters", one,
         [](IXMLParams& p) {
             return p.GetStr("m", "d") + std::to_string(p.GetInt("m", 5)) + B(p.GetBool("m", true)) +
                    BytesOf(p.GetBinary("m")) + B(p.Exists("m"));
         },
         "d5truenullfalse", nullptr},
        {"missing is null", one, [](IXMLParams& p) { return B(p.IsNull("m")); }, "!Param with name \"m\" not found",
         nullptr},
        {"missing item node", one, [](IXMLParams& p) { return p.GetItemNode("m")->GetNodeName(); },
         "!Param with name \"m\" not found", nullptr},
        {"missing has params", one, [](IXMLParams& p) { return B(p.HasParams("m")); },
         "!Param with name \"m\" not found", nullptr},
        {"missing params", one, [](IXMLParams& p) { return std::to_string(p.GetParams("m", false)->GetCount()); },
         "!Param with name \"m\" not found", nullptr},
        {"missing delete", one,
         [](IXMLParams& p) {
             p.Delete("m");
             return std::string();
         },
         "", nullptr},
        // Setters.
        {"set appends", one,
         [](IXMLParams& p) {
             p.SetStr("NeW", "t");
             return std::string();
         },
         "", "<c><Param Name=\"x\">v</Param><Param Name=\"NeW\">t</Param></c>"},
        {"set keeps nested items and attributes",
         "<c><Param Name=\"x\" RegType=\"string\">a<Param Name=\"y\">1</Param><![CDATA[b]]>c</Param></c>",
         [](IXMLParams& p) {
             p.SetStr("x", "new");
             return std::string();
         },
         "", "<c><Param Name=\"x\" RegType=\"string\"><Param Name=\"y\">1</Param>new</Param></c>"},
        {"split value", "<c><Param Name=\"x\">a<![CDATA[<b>]]><!--no-->c<Param Name=\"y\">z</Param>d</Param></c>",
         [](IXMLParams& p) { return p.GetStr("x", ""); }, "a<b>cd", nullptr},
        {"empty value", one,
         [](IXMLParams& p) {
             p.SetStr("x", "");
             return p.GetStr("x", "d") + "|" + std::to_string(p.GetInt("x", 0));
         },
         std::string("!") + kIntMessage, "<c><Param Name=\"x\"></Param></c>"},
        {"int", one,
         [](IXMLParams& p) {
             p.SetInt("x", -12);
             p.SetInt(0, p.GetInt(0, 0) * 2);
             return std::to_string(p.GetInt("X", 0));
         },
         "-24", "<c><Param Name=\"x\">-24</Param></c>"},
        {"binary", one,
         [](IXMLParams& p) {
             p.SetBinary("b", rtl::Variant::ByteArray("abc", 3));
             return BytesOf(p.GetBinary("b")) + "|" + p.GetStr("b", "");
         },
         "abc|YWJj", "<c><Param Name=\"x\">v</Param><Param Name=\"b\">YWJj</Param></c>"},
        {"binary null", one,
         [](IXMLParams& p) {
             p.SetBinary(0, rtl::Variant::Null());
             return B(p.IsNull(0));
         },
         "true", "<c><Param Name=\"x\">{{null}}</Param></c>"},
        {"binary empty", one,
         [](IXMLParams& p) {
             p.SetBinary("x", rtl::Variant());
             return B(p.IsNull("x")) + BytesOf(p.GetBinary(0));
         },
         "truenull", "<c><Param Name=\"x\">{{null}}</Param></c>"},
        {"binary of no array leaves the new item", one,
         [](IXMLParams& p) {
             p.SetBinary("b", rtl::Variant(5));
             return std::string("set");
         },
         "!", "<c><Param Name=\"x\">v</Param><Param Name=\"b\"/></c>"},
        // Items are direct children with the exact tag.
        {"grandchild and other tag",
         "<c><g><Param Name=\"a\">1</Param></g><param Name=\"b\">2</param><Param Name=\"c\">3</Param></c>",
         [](IXMLParams& p) {
             return std::to_string(p.GetCount()) + B(p.Exists("a")) + B(p.Exists("b")) + p.GetName(0);
         },
         "1falsefalsec", nullptr},
        {"unnamed items count", "<c><Param>1</Param><Param Name=\"\">2</Param><Param Name=\"a\">3</Param></c>",
         [](IXMLParams& p) { return std::to_string(p.GetCount()) + "|" + p.GetName(1) + "|" + p.GetName(2); }, "3||a",
         nullptr},
        {"unnamed item has no name", "<c><Param>1</Param></c>", [](IXMLParams& p) { return p.GetName(0); },
         "!Не задан атрибут \"Name\"", nullptr},
        // The empty name is the container.
        {"empty name", "<c>own<Param Name=\"a\">1</Param></c>",
         [](IXMLParams& p) {
             std::string r = B(p.Exists("")) + p.GetStr("", "d");
             p.Delete("");
             p.SetStr("", "mine");
             return r + std::to_string(p.GetCount());
         },
         "trueown1", "<c><Param Name=\"a\">1</Param>mine</c>"},
        {"clear", "<c k=\"v\">t<Param Name=\"a\">1</Param><!--c--><o/></c>",
         [](IXMLParams& p) {
             p.Clear();
             return std::to_string(p.GetCount());
         },
         "0", "<c k=\"v\"/>"},
        {"index out of range", one, [](IXMLParams& p) { return p.GetStr(1, ""); }, "!List index out of bounds (1)",
         nullptr},
        {"negative index", one,
         [](IXMLParams& p) {
             p.Delete(-1);
             return std::string();
         },
         "!List index out of bounds (-1)", nullptr},
        {"delete by index", dup,
         [](IXMLParams& p) {
             p.Delete(1);
             return std::to_string(p.GetCount());
         },
         "2", "<c><Param Name=\"a\">1</Param><Param Name=\"a\">3</Param></c>"},
        // Booleans.
        {"bool words",
         "<c><Param Name=\"a\">TrUe</Param><Param Name=\"b\">FALSE</Param><Param Name=\"c\">1</Param><Param "
         "Name=\"d\">0</Param></c>",
         [](IXMLParams& p) {
             return B(p.GetBool("a", false)) + B(p.GetBool("b", true)) + B(p.GetBool("c", false)) +
                    B(p.GetBool("d", true));
         },
         "truefalsetruefalse", nullptr},
        {"bool other word", "<c><Param Name=\"a\">yes</Param></c>",
         [](IXMLParams& p) { return B(p.GetBool("a", true)); }, std::string("!") + kBoolMessage, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = Parse(c.xml);
        auto params = SetOf(doc);
        const std::string before = doc->GetDocumentElement()->GetXml();
        const std::string outcome = Outcome([&] { return c.op(*params); });
        if (c.result == "!")
            EXPECT_EQ('!', outcome.substr(0, 1)[0]) << outcome;  // the conversion's own message
        else if (!c.result.empty() && c.result.back() == ' ')
            EXPECT_EQ(c.result, outcome.substr(0, c.result.size()));
        else
            EXPECT_EQ(c.result, outcome);
        EXPECT_EQ(c.after ? c.after : before, doc->GetDocumentElement()->GetXml());
    }
}

TEST(XMLParams, NestedSets) {
    auto doc = Parse(
        "<SemData Driver=\"d\"><Param Name=\"ODBC DSN\">dsn<Param Name=\"Driver\">drv</Param>"
        "<RegKeys><Param Name=\"Sub\"><Param Name=\"v\">1</Param></Param></RegKeys></Param>"
        "<Param Name=\"plain\">p</Param></SemData>");
    auto params = SetOf(doc);
    EXPECT_TRUE(params->HasParams("odbc dsn"));
    EXPECT_FALSE(params->HasParams(1));
    auto dsn = params->GetParams("ODBC DSN", false);
    EXPECT_EQ("dsn", params->GetStr("ODBC DSN", ""));  // a value and items at the same time
    EXPECT_EQ(1, dsn->GetCount());                     // RegKeys is not an item
    EXPECT_EQ("drv", dsn->GetStr("Driver", ""));
    EXPECT_EQ("SemData", params->GetNode()->GetNodeName());
    EXPECT_EQ("ODBC DSN", dsn->GetNode()->GetAttr("Name"));

    auto regKeys = ovlib::CreateXMLParams(dsn->GetNode()->SelectNodes("RegKeys")->GetItem(0), dsn->GetSchema());
    EXPECT_EQ("1", regKeys->GetParams(0)->GetStr("v", ""));

    // Changes through a nested set are changes of the document.
    dsn->SetStr("OrvellaDBID", "42");
    EXPECT_EQ("42", params->GetParams(0)->GetStr("OrvellaDBID", ""));
    auto created = params->GetParams("New", true);
    created->SetInt("n", 3);
    EXPECT_EQ(3, params->GetParams(2)->GetInt("n", 0));
    EXPECT_EQ("<Param Name=\"New\"><Param Name=\"n\">3</Param></Param>", params->GetItemNode(2)->GetXml());
    // With create, an existing item is found, not added again.
    params->GetParams("new", true);
    EXPECT_EQ(3, params->GetCount());

    const auto schema = dsn->GetSchema();
    EXPECT_EQ("Param", schema.ItemTag);
    EXPECT_EQ("Name", schema.NameAttr);
}

TEST(XMLParams, CloneIsDeepAndDetached) {
    const std::string xml = "<c a=\"1\"><Param Name=\"x\">v<Param Name=\"y\">w</Param></Param></c>";
    auto doc = Parse(xml);
    auto params = SetOf(doc);
    auto clone = params->Clone();
    clone->SetStr("x", "changed");
    clone->GetParams("x", false)->SetStr("y", "changed too");
    clone->SetStr("z", "added");
    clone->GetNode()->SetAttr("a", "2");
    EXPECT_EQ(xml, doc->GetDocumentElement()->GetXml());
    EXPECT_EQ("changed", clone->GetStr("x", ""));
    EXPECT_EQ("changed too", clone->GetParams(0)->GetStr("y", ""));
    EXPECT_EQ(2, clone->GetCount());

    // The clone survives the original's document.
    params.reset();
    doc.reset();
    EXPECT_EQ("added", clone->GetStr("z", ""));
}

TEST(XMLParams, SchemaOfTheFreeStandingElement) {
    // Another schema: lower-case tag and attribute, as the server's element uses.
    auto element = rtl::CreateXmlElement("sem-location");
    auto params = ovlib::CreateXMLParams(ComPtr<rtl::IXmlNode>(element), ovlib::TXMLParamsSchema{"param", "name"});
    params->SetStr("ODBC DSN", "X");
    params->GetNode()->SetAttr("driver", "d");
    EXPECT_EQ("<sem-location driver=\"d\"><param name=\"ODBC DSN\">X</param></sem-location>", element->GetXml());
    EXPECT_EQ(1, params->GetCount());
}

// Programs in other languages call the set through its table, so every method
// keeps its slot: the three of IUnknown, then 3 to 34 in this order.
TEST(XMLParams, MethodsKeepTheirSlots) {
    using rtl::IXmlNode;
    using rtl::Variant;
    using Str = const std::string&;
    using I = IXMLParams;
    const size_t slots[] = {
        SlotOf(&I::GetSchema),
        SlotOf(&I::SetNode),
        SlotOf(&I::Clear),
        SlotOf(&I::Clone),
        SlotOf(&I::GetName),
        SlotOf(static_cast<ComPtr<IXmlNode> (I::*)(int32_t)>(&I::GetItemNode)),
        SlotOf(static_cast<ComPtr<IXmlNode> (I::*)(Str)>(&I::GetItemNode)),
        SlotOf(static_cast<bool (I::*)(int32_t)>(&I::HasParams)),
        SlotOf(static_cast<bool (I::*)(Str)>(&I::HasParams)),
        SlotOf(static_cast<ComPtr<I> (I::*)(int32_t)>(&I::GetParams)),
        SlotOf(static_cast<ComPtr<I> (I::*)(Str, bool)>(&I::GetParams)),
        SlotOf(static_cast<bool (I::*)(int32_t)>(&I::IsNull)),
        SlotOf(static_cast<bool (I::*)(Str)>(&I::IsNull)),
        SlotOf(static_cast<std::string (I::*)(int32_t, Str)>(&I::GetStr)),
        SlotOf(static_cast<std::string (I::*)(Str, Str)>(&I::GetStr)),
        SlotOf(static_cast<int32_t (I::*)(int32_t, int32_t)>(&I::GetInt)),
        SlotOf(static_cast<int32_t (I::*)(Str, int32_t)>(&I::GetInt)),
        SlotOf(static_cast<Variant (I::*)(int32_t)>(&I::GetBinary)),
        SlotOf(static_cast<Variant (I::*)(Str)>(&I::GetBinary)),
        SlotOf(static_cast<ComPtr<IXmlNode> (I::*)(int32_t, Str)>(&I::SetStr)),
        SlotOf(static_cast<ComPtr<IXmlNode> (I::*)(Str, Str)>(&I::SetStr)),
        SlotOf(static_cast<ComPtr<IXmlNode> (I::*)(int32_t, int32_t)>(&I::SetInt)),
        SlotOf(static_cast<ComPtr<IXmlNode> (I::*)(Str, int32_t)>(&I::SetInt)),
        SlotOf(static_cast<ComPtr<IXmlNode> (I::*)(int32_t, const Variant&)>(&I::SetBinary)),
        SlotOf(static_cast<ComPtr<IXmlNode> (I::*)(Str, const Variant&)>(&I::SetBinary)),
        SlotOf(static_cast<bool (I::*)(int32_t, bool)>(&I::GetBool)),
        SlotOf(static_cast<bool (I::*)(Str, bool)>(&I::GetBool)),
        SlotOf(&I::Exists),
        SlotOf(static_cast<void (I::*)(int32_t)>(&I::Delete)),
        SlotOf(static_cast<void (I::*)(Str)>(&I::Delete)),
        SlotOf(&I::GetCount),
        SlotOf(&I::GetNode),
    };
    for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(3 + i, slots[i]) << "method " << i;
}

TEST(XMLParams, InterfaceAndAssertion) {
    auto doc = Parse("<c><Param Name=\"a\">1</Param></c>");
    auto params = SetOf(doc);
    const GUID expected = {0x5330597A, 0xC6E9, 0x4B6F, {0x8B, 0x1F, 0xB2, 0xE6, 0x20, 0xC6, 0xE3, 0x2A}};
    EXPECT_TRUE(rtl::SameGuid(expected, IXMLParams::Guid()));
    EXPECT_TRUE(params.As<IUnknown>());
    EXPECT_TRUE(params.As<IUnknown>().As<IXMLParams>());

    try {
        params->SetNode(nullptr);
        ADD_FAILURE() << "no assertion";
    } catch (const rtl::EAssertionFailed& e) {
        EXPECT_EQ(0u, e.Message().find("Assertion failure (XMLWrappers.cpp, line ")) << e.Message();
    }
    EXPECT_EQ("1", params->GetStr("a", ""));  // still on its container
    EXPECT_THROW(ovlib::CreateXMLParams(nullptr, "Param", "Name"), rtl::EAssertionFailed);
}

}  // namespace
