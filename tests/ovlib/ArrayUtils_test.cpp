/*
 * Checks the growing string array and the dictionary of "name=value" items built on the same Items
 * and ItemCount layout. Helpers build a container from literals and copy back just its used part,
 * so the tests compare plain vectors. The dictionary tests rely on two different orders of
 * comparison: lookup by name ignores case through the locale, while sorting goes by raw bytes.
 * Broken preconditions are expected to raise an assertion and leave the contents as they were.
 */
#include "ovlib/ArrayUtils.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <iterator>

#include "rtl/Exceptions.h"

namespace {

using ovlib::TStrArray;
using ovlib::TStrDictionary;

// Items can be longer than ItemCount because it keeps spare slots, so only the first ItemCount
// elements are copied; comparing Items directly would bring in the unused ones.
std::vector<std::string> ItemsOf(const TStrArray& a) {
    return std::vector<std::string>(a.Items.begin(), a.Items.begin() + a.ItemCount);
}
std::vector<std::string> ItemsOf(const TStrDictionary& d) {
    return std::vector<std::string>(d.Items.begin(), d.Items.begin() + d.ItemCount);
}

TStrArray ArrayOf(std::initializer_list<const char*> items) {
    TStrArray a;
    for (const char* s : items) a.Add(s);
    return a;
}

TStrDictionary DictionaryOf(std::initializer_list<const char*> items) {
    TStrDictionary d;
    for (const char* s : items) d.Add(s);
    return d;
}

// The assertion names this unit's source file.
template <typename F>
void ExpectAssertion(F f) {
    // An exception of another type is not caught here and fails the calling test. The check stops
    // at "line ", so moving code inside the source file does not break it.
    try {
        f();
        ADD_FAILURE() << "no assertion";
    } catch (const rtl::EAssertionFailed& e) {
        EXPECT_EQ(0u, e.Message().find("Assertion failure (ArrayUtils.cpp, line ")) << e.Message();
    }
}

TEST(StrArray, SplitKeepsEmptyPieces) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"", ",", {}},
        {"a", ",", {"a"}},
        {"a,b,", ",", {"a", "b", ""}},
        {",a", ",", {"", "a"}},
        {",,", ",", {"", "", ""}},
        {"a,b", "", {"a,b"}},
        {"a::b", "::", {"a", "b"}},
        {"a:b::c:", "::", {"a:b", "c:"}},
        {"x=1;y=2", ";", {"x=1", "y=2"}},
    };
    // One array goes through all the rows and starts with two items, so each Split has to replace
    // what was there, also when the text is empty and gives no pieces.
    TStrArray a = ArrayOf({"old", "items"});
    for (const auto& c : cases) {
        a.Split(c.text, c.separator);
        EXPECT_EQ(c.pieces, ItemsOf(a)) << '"' << c.text << "\" at \"" << c.separator << '"';
    }
}

TEST(StrArray, JoinAndJoinRange) {
    const TStrArray abc = ArrayOf({"a", "b", "c"});
    struct Case {
        int32_t start, count;
        const char* separator;
        const char* fmt;
        const char* expected;
    };
    // A negative start moves to 0 and the count stays as given, so {-5, 2} yields "a,b". With {1,
    // INT_MAX} the sum of start and count does not fit in 32 bits, so the end of the range cannot
    // be found by simply adding them. An empty fmt puts the items in as they are.
    const Case cases[] = {
        {0, 3, ",", "", "a,b,c"},     {0, 3, ", ", "[%s]", "[a], [b], [c]"},
        {-5, 2, ",", "", "a,b"},      {2, 10, ",", "", "c"},
        {1, INT_MAX, ",", "", "b,c"}, {3, 1, ",", "", ""},
        {7, 1, ",", "", ""},          {0, 0, ",", "", ""},
        {1, -1, ",", "", ""},         {1, 1, ",", "'%s'", "'b'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, abc.JoinRange(c.start, c.count, c.separator, c.fmt))
            << c.start << ", " << c.count << ", " << c.fmt;

    EXPECT_EQ("", TStrArray().Join(",", "[%s]"));
    EXPECT_EQ("[a],[b]", ArrayOf({"a", "b"}).Join(",", "[%s]"));
    // Items are format arguments, never formats themselves.
    EXPECT_EQ("100%,%s", ArrayOf({"100%", "%s"}).Join(",", ""));
    EXPECT_EQ("<100%>", ArrayOf({"100%"}).Join(",", "<%s>"));
}

TEST(StrArray, GrowthAddAndIndexOf) {
    TStrArray a;
    std::vector<size_t> capacities;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(i, a.Add(std::to_string(i)));
        capacities.push_back(a.Items.size());
    }
    // Room grows when an item no longer fits: the first Add makes 2 slots, the third 4 and the
    // fifth 8. Count() follows the items, not the slots.
    EXPECT_EQ((std::vector<size_t>{2, 2, 4, 4, 8}), capacities);
    EXPECT_EQ(5, a.Count());
    EXPECT_EQ("3", a.Get(3));

    a.Add("Abc");
    EXPECT_EQ(5, a.IndexOf("Abc"));
    EXPECT_EQ(-1, a.IndexOf("abc"));  // exact bytes

    // Clear takes the number of slots to keep ready: no items remain, but Items still has 3
    // elements, and IndexOf must not look into them.
    a.Clear(3);
    EXPECT_EQ(0, a.Count());
    EXPECT_EQ(3u, a.Items.size());
    EXPECT_EQ(-1, a.IndexOf("0"));  // spare room holds no items
    a.Clear(0);
    EXPECT_EQ(0u, a.Items.size());
}

TEST(StrDictionary, SetTextSkipsBlankPiecesAndKeepsTheOthersUntrimmed) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    // A piece made only of blanks, tabs or line ends is dropped, while a kept piece keeps its
    // outer blanks: " a=1 ; ;b=2" gives " a=1 " and "b=2". The dictionary is reused, so SetText
    // must also drop the items of the previous row.
    const Case cases[] = {
        {" a=1 ; ;b=2", {" a=1 ", "b=2"}}, {"a=1;b=2; ", {"a=1", "b=2"}}, {";\t\r\n;", {}}, {"", {}}, {"x", {"x"}},
    };
    TStrDictionary d = DictionaryOf({"old=1"});
    for (const auto& c : cases) {
        d.SetText(c.text, ";");
        EXPECT_EQ(c.items, ItemsOf(d)) << '"' << c.text << '"';
    }
}

TEST(StrDictionary, NamesAndValuesSplitAtTheFirstEquals) {
    struct Case {
        const char* item;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"a==b", "a", "=b"}, {"=x", "", "x"}, {"a=", "a", ""}, {" n = v ", " n ", " v "}, {"=", "", ""},
    };
    // Names and Values cut the item at its first '=', so "a==b" gives "a" and "=b", while Get
    // returns it whole. Blanks around the name belong to the name.
    for (const auto& c : cases) {
        TStrDictionary d = DictionaryOf({c.item});
        EXPECT_EQ(c.name, d.Names(0)) << c.item;
        EXPECT_EQ(c.value, d.Values(0)) << c.item;
        EXPECT_EQ(c.item, d.Get(0));
    }
}

TEST(StrDictionary, LookupIgnoresCaseFirstMatchWins) {
    // "name" and "NAME" are the same name to the lookup, so item 0 hides item 2. An empty name can
    // be looked up too, and "nam" finds nothing because the whole name must match.
    const TStrDictionary d = DictionaryOf({"name=1", "Other=2", "NAME=3", "=empty"});
    EXPECT_EQ(0, d.IndexOfName("NAME"));
    EXPECT_EQ(1, d.IndexOfName("other"));
    EXPECT_EQ(3, d.IndexOfName(""));
    EXPECT_EQ(-1, d.IndexOfName("nam"));
    EXPECT_EQ("1", d.ValueOf("Name", "def"));
    EXPECT_EQ("def", d.ValueOf("absent", "def"));
    EXPECT_EQ("def", TStrDictionary().ValueOf("x", "def"));
}

TEST(StrDictionary, CyrillicLookupIgnoresCaseInTheBenchCodePage) {
    // The bench runs in the Russian locale (ANSI code page 1251). "Я"/"я" and
    // "Ё"/"ё" are case pairs there but unrelated letters in 1252, so this only
    // passes when the lookup really goes through the locale.
    ASSERT_EQ(1251u, GetACP());
    const TStrDictionary d = DictionaryOf({"ключ=0", "ЯЁЖ=1"});
    EXPECT_EQ(1, d.IndexOfName("яёж"));
    EXPECT_EQ(0, d.IndexOfName("КЛЮЧ"));
    EXPECT_EQ("1", d.ValueOf("Яёж", ""));
    EXPECT_EQ(-1, d.IndexOfName("ЯЕЖ"));  // Ё is not Е
}

TEST(StrDictionary, BadItemsAndIndicesFailTheAssertion) {
    TStrDictionary d = DictionaryOf({"b=1", "plain", "a=2"});
    ExpectAssertion([&] { d.Names(1); });
    ExpectAssertion([&] { d.Values(1); });
    ExpectAssertion([&] { d.IndexOfName("x"); });  // meets "plain" before giving up
    // "a" does exist at index 2, but the search goes from the front and meets "plain" at index 1
    // first, which has no '=' and so no name.
    ExpectAssertion([&] { d.ValueOf("a", "def"); });
    // Sort has to fail before it moves anything; the comparison below expects the original order.
    ExpectAssertion([&] { d.Sort(); });
    EXPECT_EQ((std::vector<std::string>{"b=1", "plain", "a=2"}), ItemsOf(d));  // unchanged
    EXPECT_EQ(0, d.IndexOfName("B"));                                          // found before the bad item

    // Three items sit in 4 slots, so index 3 is a real element of Items but not an item. The bound
    // must therefore be ItemCount; the size of the vector would let 3 through.
    for (int32_t index : {-1, 3, 4}) {
        ExpectAssertion([&] { d.Get(index); });
        ExpectAssertion([&] { d.Names(index); });
        ExpectAssertion([&] { d.Values(index); });
    }
    ExpectAssertion([] { ovlib::CheckIndex(0, 0); });
    EXPECT_NO_THROW(ovlib::CheckIndex(2, 3));
}

TEST(StrDictionary, SortIsOrdinalByName) {
    // 'B' (0x42) comes before 'a' (0x61), so sorting respects case although IndexOfName does not.
    TStrDictionary d = DictionaryOf({"a=1", "B=2"});
    d.Sort();
    EXPECT_EQ((std::vector<std::string>{"B=2", "a=1"}), ItemsOf(d));

    // A longer list: ordinal bytes (Cyrillic above ASCII), a proper prefix first,
    // only the name counts.
    d = DictionaryOf({"zeta=1", "ab=2", "a=3", "Я=4", "a0=5", "m=6", "A=7", "б=8", "k=9", "ab=2", "c=0", "=e"});
    // Only the names may be compared. Over whole items "a0=5" would come before "a=3", because '0'
    // (0x30) is less than '=' (0x3D), whereas the name "a" is a prefix of "a0" and must come
    // first.
    d.Sort();
    std::vector<std::string> names;
    for (int32_t i = 0; i < d.Count(); ++i) names.push_back(d.Names(i));
    EXPECT_EQ((std::vector<std::string>{"", "A", "a", "a0", "ab", "ab", "c", "k", "m", "zeta", "Я", "б"}), names);

    TStrDictionary empty;
    EXPECT_NO_THROW(empty.Sort());
}

TEST(StrDictionary, SortOrdersManyListsWithRepeatedNames) {
    // Lists of every length up to 40 over a few names (so most names repeat, in
    // runs and scattered), each sorted and checked against the ordinal order.
    const char* const names[] = {"", "a", "A", "ab", "b", "Я", "я", "zz"};
    // A fixed seed makes a failing list come up again on the next run.
    uint32_t seed = 12345;
    // The shift takes the upper bits: the lowest bits of such a generator repeat after a few
    // steps, and with 8 names the remainder would use just the low three. The unsigned arithmetic
    // wraps without harm.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int length = 0; length <= 40; ++length) {
        for (int round = 0; round < 5; ++round) {
            TStrDictionary d;
            for (int i = 0; i < length; ++i)
                d.Add(std::string(names[next() % std::size(names)]) + "=" + std::to_string(i));
            // The number after '=' differs for each item, so items with equal names can still be
            // told apart when the two lists are compared.
            std::vector<std::string> before = ItemsOf(d);
            d.Sort();
            std::vector<std::string> after = ItemsOf(d);
            // Neighbours may be equal, and the order among items of the same name is left open.
            for (size_t i = 1; i < after.size(); ++i)
                EXPECT_LE(d.Names(static_cast<int32_t>(i - 1)), d.Names(static_cast<int32_t>(i)))
                    << "length " << length << " at " << i;
            // Sorting both copies by whole item removes the order from the comparison, so only a
            // lost, doubled or altered item makes them differ.
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            EXPECT_EQ(before, after) << "length " << length;  // the same items, only moved
        }
    }
}

}  // namespace
