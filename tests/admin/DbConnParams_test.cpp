#include "admin/DbConnParams.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/TestUtils.h"

namespace {

using admin::IConnParams;
using rtl::ComPtr;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The entries in list order, from the object behind the interface.
Entries EntriesOf(IConnParams* params) {
    Entries entries;
    for (const admin::TConnParam& p : static_cast<admin::TConnParams*>(params)->Params)
        entries.emplace_back(p.Name, p.Value);
    return entries;
}

ComPtr<IConnParams> Parsed(const std::string& text) {
    auto params = admin::CreateConnParams();
    params->SetAsString(text);
    return params;
}

TEST(DbConnParams, TextIsReadWrittenAndReadAgain) {
    struct Case {
        const char* what;
        std::string text;
        Entries entries;
        std::string written;
    };
    const Case cases[] = {
        {"unquoted values",
         "SERVER=main DATABASE=gis",
         {{"SERVER", "main"}, {"DATABASE", "gis"}},
         "SERVER=\"main\" DATABASE=\"gis\""},
        {"a doubled quote", "ALIAS=\"a\"\"b\"", {{"ALIAS", "a\"b"}}, "ALIAS=\"a\"\"b\""},
        {"an empty quoted value removes, a trailing name without \"=\" is ignored",
         "A=\"1\" B=\"\" C",
         {{"A", "1"}},
         "A=\"1\""},
        {"nothing after the last \"=\"", "A=1 B=", {{"A", "1"}}, "A=\"1\""},
        {"an unterminated quote takes the rest", "PATH=\"C:\\Data x", {{"PATH", "C:\\Data x"}}, "PATH=\"C:\\Data x\""},
        {"blanks around \"=\": the name keeps them, the value does not",
         "NAME =  value",
         {{"NAME ", "value"}},
         "NAME =\"value\""},
        {"a value followed at once by the next name", "A=\"1\"B=\"2\"", {{"A", "1"}, {"B", "2"}}, "A=\"1\" B=\"2\""},
        {"an unquoted value runs to the next blank, \"=\" included", "A= B=2", {{"A", "B=2"}}, "A=\"B=2\""},
        {"control bytes are blanks, Cyrillic letters are not",
         "\tИМЯ=Значение\r\nB=ъ\x01",
         {{"ИМЯ", "Значение"}, {"B", "ъ"}},
         "ИМЯ=\"Значение\" B=\"ъ\""},
        {"a repeated name keeps its first spelling and place",
         "A=1 B=2 a=3",
         {{"A", "3"}, {"B", "2"}},
         "A=\"3\" B=\"2\""},
        {"removed, then set again at the end", "A=1 B=2 a=\"\" A=4", {{"B", "2"}, {"A", "4"}}, "B=\"2\" A=\"4\""},
        {"an empty name", "=\"x\"", {{"", "x"}}, "=\"x\""},
        {"no \"=\" at all", "just words", {}, ""},
        {"the empty text", "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto params = Parsed(c.text);
        EXPECT_EQ(c.entries, EntriesOf(params.get()));
        EXPECT_EQ(static_cast<int32_t>(c.entries.size()), params->GetCount());
        EXPECT_EQ(c.written, params->GetAsString());
        EXPECT_EQ(c.entries, EntriesOf(Parsed(params->GetAsString()).get()));
    }
}

TEST(DbConnParams, SetAsStringEmptiesTheListFirst) {
    auto params = admin::CreateConnParams({"OLD", "1"});
    params->SetAsString("NEW=2");
    EXPECT_EQ((Entries{{"NEW", "2"}}), EntriesOf(params.get()));
}

TEST(DbConnParams, ParseMovesThePositionAndEndsAfterTheText) {
    const std::string text = "A=\"1\" B";
    int32_t pos = 1;
    std::string name = "stale", value = "stale";
    ASSERT_TRUE(admin::ParseConnParam(text, pos, name, value));
    EXPECT_EQ("A", name);
    EXPECT_EQ("1", value);
    EXPECT_EQ(6, pos);  // on the blank after the closing quote
    EXPECT_FALSE(admin::ParseConnParam(text, pos, name, value));
    EXPECT_EQ(static_cast<int32_t>(text.size()) + 1, pos);
    EXPECT_EQ("", value);
    // A position past the end, or before the start, reads nothing outside the text.
    pos = 100;
    EXPECT_FALSE(admin::ParseConnParam(text, pos, name, value));
    pos = -5;
    EXPECT_TRUE(admin::ParseConnParam(text, pos, name, value));
    EXPECT_EQ("A", name);
}

TEST(DbConnParams, SetValueKeepsSpellingAndPlace) {
    struct Case {
        const char* what;
        std::string name, value;
        Entries entries;
    };
    const Case cases[] = {
        {"another letter case replaces the value in place",
         "server",
         "other",
         {{"SERVER", "other"}, {"Database", "gis"}, {"яё", "1"}}},
        {"an empty value removes, later entries move up", "DATABASE", "", {{"SERVER", "main"}, {"яё", "1"}}},
        {"Cyrillic letters fold too", "ЯЁ", "2", {{"SERVER", "main"}, {"Database", "gis"}, {"яё", "2"}}},
        {"a new name is appended",
         "ALIAS",
         "a",
         {{"SERVER", "main"}, {"Database", "gis"}, {"яё", "1"}, {"ALIAS", "a"}}},
        {"a new name with an empty value does nothing",
         "ALIAS",
         "",
         {{"SERVER", "main"}, {"Database", "gis"}, {"яё", "1"}}},
        {"a trailing blank makes another name",
         "SERVER ",
         "x",
         {{"SERVER", "main"}, {"Database", "gis"}, {"яё", "1"}, {"SERVER ", "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto params = admin::CreateConnParams({"SERVER", "main", "Database", "gis", "яё", "1"});
        params->SetValue(c.name, c.value);
        EXPECT_EQ(c.entries, EntriesOf(params.get()));
    }
    auto params = admin::CreateConnParams({"яё", "1"});
    EXPECT_TRUE(params->Exists("ЯЁ"));
    EXPECT_EQ("1", params->GetValue("ЯЁ"));
    EXPECT_FALSE(params->Exists("я"));
    EXPECT_EQ("", params->GetValue("absent"));
}

TEST(DbConnParams, CreateTakesPairsAndIgnoresAnUnpairedName) {
    EXPECT_EQ((Entries{{"A", "1"}}), EntriesOf(admin::CreateConnParams({"A", "1", "B"}).get()));
    EXPECT_EQ((Entries{{"B", "2"}}), EntriesOf(admin::CreateConnParams({"A", "", "B", "2"}).get()));
    EXPECT_EQ(0, admin::CreateConnParams()->GetCount());
}

TEST(DbConnParams, SameAs) {
    struct Case {
        const char* what;
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"another order, values differing in case", "SERVER=Main DATABASE=яё", "database=ЯЁ server=MAIN", true},
        {"two empty lists", "", "", true},
        {"an extra entry", "A=1", "A=1 B=2", false},
        {"an extra entry on this side", "A=1 B=2", "A=1", false},
        {"a value with a trailing blank", "A=\"1 \"", "A=1", false},
        {"a name that differs", "A=1", "B=1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = Parsed(c.a), b = Parsed(c.b);
        EXPECT_EQ(c.same, a->SameAs(b.get()));
    }
}

TEST(DbConnParams, LocationString) {
    EXPECT_EQ("<DB >", admin::MakeDbString(admin::CreateConnParams().get()));
    EXPECT_EQ("<DB PATH=\"C:\\a>b\" NOTE=\"say \"\"hi\"\"\">",
              admin::MakeDbString(admin::CreateConnParams({"PATH", "C:\\a>b", "NOTE", "say \"hi\""}).get()));
    EXPECT_EQ("\"\"", admin::QuoteConnValue(""));
    EXPECT_EQ("\"\"\"\"\"\"", admin::QuoteConnValue("\"\""));
}

// Other programs call the list through its table: the three of IUnknown, then 3 to 9.
TEST(DbConnParams, MethodsKeepTheirSlots) {
    using testing_support::SlotOf;
    using I = IConnParams;
    const size_t slots[] = {SlotOf(&I::GetCount),    SlotOf(&I::GetValue),    SlotOf(&I::SetValue),
                            SlotOf(&I::GetAsString), SlotOf(&I::SetAsString), SlotOf(&I::Exists),
                            SlotOf(&I::SameAs)};
    for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(3 + i, slots[i]) << "method " << i;
    // Reached only through CreateConnParams: no query finds it.
    auto params = admin::CreateConnParams();
    EXPECT_TRUE(params.As<IUnknown>());
    EXPECT_EQ(static_cast<void*>(params.get()), static_cast<void*>(params.As<IUnknown>().get()));
}

}  // namespace
