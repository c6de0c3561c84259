#include "ovlib/XStrUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/Strings.h"
#include "support/TestUtils.h"

using namespace ovlib;
using rtl::Variant;
using testing_support::MessageOf;

namespace {

std::string ArrayBytes(const Variant& v) {
    const uint8_t* data = v.RawData();
    return data ? std::string(reinterpret_cast<const char*>(data), v.ElementCount()) : std::string();
}

}  // namespace

TEST(XStrUtils, NoValueGivesTheNullTextForEveryConversion) {
    for (const Variant& v : {Variant(), Variant::Null()}) {
        EXPECT_EQ(VarToXStr(v), "{{null}}");
        EXPECT_EQ(BoolToXStr(v, false), "{{null}}");
        EXPECT_EQ(BoolToXStr(v, true), "{{null}}");
        EXPECT_EQ(IntToXStr(v), "{{null}}");
        EXPECT_EQ(BinaryToXStr(v), "{{null}}");
    }
    Variant v = 5;
    XStrToVar("{{null}}", v);
    EXPECT_TRUE(v.IsNull());
    for (auto read : {XStrToBool, XStrToInt, XStrToBinary}) {
        Variant r = 5;
        read("{{null}}", r);
        EXPECT_TRUE(r.IsNull());
    }
}

TEST(XStrUtils, StringsAndTheirDefaults) {
    EXPECT_EQ(XStrToStrDef("{{null}}", "x"), "x");
    EXPECT_EQ(XStrToStrDef("{{NULL}}", "x"), "{{NULL}}");  // the null text is case-sensitive
    EXPECT_EQ(XStrToStrDef("", "x"), "");
    EXPECT_EQ(VarToXStr(Variant("text")), "text");
    EXPECT_EQ(VarToXStr(Variant(42)), "42");
    Variant v;
    XStrToVar("{{NULL}}", v);
    EXPECT_EQ(v.Type(), rtl::varString);
    EXPECT_EQ(v.StrValue(), "{{NULL}}");
}

TEST(XStrUtils, BooleanText) {
    EXPECT_EQ(BoolToXStr(Variant(true), false), "1");
    EXPECT_EQ(BoolToXStr(Variant(true), true), "true");
    EXPECT_EQ(BoolToXStr(Variant(false), false), "0");
    EXPECT_EQ(BoolToXStr(Variant(false), true), "false");
    EXPECT_EQ(BoolToXStr(Variant(7), false), "1");

    struct Case {
        const char* text;
        bool value;
    } accepted[] = {{"1", true}, {"true", true}, {"TRUE", true}, {"tRuE", true},
                    {"0", false}, {"false", false}, {"False", false}};
    for (const Case& c : accepted) {
        Variant v;
        XStrToBool(c.text, v);
        EXPECT_EQ(v.Type(), VT_BOOL) << c.text;
        EXPECT_EQ(v.ToBool(), c.value) << c.text;
        EXPECT_EQ(XStrToBoolDef(c.text, !c.value), c.value) << c.text;
    }
    EXPECT_TRUE(XStrToBoolDef("{{null}}", true));
    EXPECT_FALSE(XStrToBoolDef("{{null}}", false));
    // A soft hyphen (0xAD) is ignored by the locale's comparison: still not a boolean word.
    for (const char* text : {" 1", "1 ", "yes", "", "2", "truth", "{{NULL}}", "tr\xADue", "\xAD" "false", "true\xAD"}) {
        const std::string expected =
            std::string("Невозможно сконвертировать XStr-строку \"") + text + "\" в логическое значение.";
        Variant v;
        EXPECT_EQ(MessageOf<rtl::Exception>([&] { XStrToBool(text, v); }), expected);
        EXPECT_EQ(MessageOf<rtl::Exception>([&] { XStrToBoolDef(text, true); }), expected);  // no default for bad text
    }
}

TEST(XStrUtils, MessagesAreWindows1251) {
    Variant v;
    // "Невозможно" and, on the second line of the integer message, "Ошибка: ".
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { XStrToBool("x", v); }).substr(0, 10),
              "\xCD\xE5\xE2\xEE\xE7\xEC\xEE\xE6\xED\xEE");
    const std::string message = MessageOf<rtl::Exception>([&] { XStrToInt("x", v); });
    EXPECT_NE(message.find("\r\n\xCE\xF8\xE8\xE1\xEA\xE0: "), std::string::npos) << message;
}

TEST(XStrUtils, IntegerText) {
    EXPECT_EQ(IntToXStr(Variant(-2147483647 - 1)), "-2147483648");
    EXPECT_EQ(IntToXStr(Variant("17")), "17");
    struct Case {
        const char* text;
        int32_t value;
    } accepted[] = {{"0", 0}, {"-12", -12}, {"2147483647", 2147483647}, {"$1F", 31}};
    for (const Case& c : accepted) {
        Variant v;
        XStrToInt(c.text, v);
        EXPECT_EQ(v.Type(), VT_I4) << c.text;
        EXPECT_EQ(v.ToInt32(), c.value) << c.text;
        EXPECT_EQ(XStrToIntDef(c.text, 99), c.value) << c.text;
    }
    EXPECT_EQ(XStrToIntDef("{{null}}", 99), 99);
    for (const char* text : {"abc", "", "2147483648", "1.5"}) {
        const std::string prefix = std::string("Невозможно сконвертировать XStr-строку \"") + text +
                                   "\" в целое значение.\r\nОшибка: ";
        std::string message = MessageOf<rtl::Exception>([&] { XStrToIntDef(text, 0); });
        ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
        // The second line is the conversion's own message.
        EXPECT_EQ(message.substr(prefix.size()), MessageOf<rtl::Exception>([&] { rtl::StrToInt(text); })) << text;
    }
}

TEST(XStrUtils, Base64Encoding) {
    struct Case {
        std::string bytes;
        const char* text;
    } cases[] = {{"", ""},
                 {"a", "YQ=="},
                 {"ab", "YWI="},
                 {"abc", "YWJj"},
                 {"abcd", "YWJjZA=="},
                 {std::string("\0\xFF\xFE\x3F", 4), "AP/+Pw=="},
                 {"\xFB\xEF\xBE", "++++"},
                 {"\xFF\xFF\xFF", "////"}};
    for (const Case& c : cases) {
        EXPECT_EQ(BinToBase64(c.bytes.data(), static_cast<int>(c.bytes.size())), c.text);
        EXPECT_EQ(Base64ToBin(c.text), c.bytes) << c.text;
    }
}

TEST(XStrUtils, Base64DecodingIgnoresBlanksAndKeepsUnwrittenBytes) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"YW Jj", "abc"},
        {"YW\r\nJj\t", "abc"},
        {" \x01\x1F", ""},
        {"YWJjYQ=", "abc" "a" "\x2A"},  // a last group of three whose third is "=": one byte
        {"YQ==YQ==", "a\x2A\x2A" "a"},  // padding inside the text leaves bytes unwritten
    };
    for (const Case& c : cases) EXPECT_EQ(Base64ToBin(c.text), c.bytes) << c.text;
}

TEST(XStrUtils, Base64DecodingRefusesInvalidText) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"YQ", "Can't convert base64 string to binary"},
        {"Y", "Can't convert base64 string to binary"},
        {" Y W J ", "Can't convert base64 string to binary"},
        {"YWJjZ", "Can't convert base64 char to bin"},   // a last group of one
        {"YWJjYQ", "Can't convert base64 char to bin"},  // a last group of two
        {"YWI", "Can't convert base64 string to binary"},
        {"YW*j", "Can't convert base64 char to bin"},
        {"=WJj", "Can't convert base64 char to bin"},
        {"Y=Jj", "Can't convert base64 char to bin"},
        {"YWJj-WJj", "Can't convert base64 char to bin"},
        {"YWJ\xC0", "Can't convert base64 char to bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(MessageOf<rtl::Exception>([&] { Base64ToBin(c.text); }), c.message) << c.text;
    EXPECT_EQ(MessageOf<rtl::Exception>([] { Base64CharValue('='); }), "Can't convert base64 char to bin");
}

TEST(XStrUtils, BinaryVariants) {
    const std::string bytes("abc\0d", 5);
    EXPECT_EQ(BinaryToXStr(Variant::ByteArray(bytes.data(), bytes.size())), "YWJjAGQ=");
    EXPECT_EQ(BinaryToXStr(Variant::ByteArray(nullptr, 0)), "");

    Variant v;
    XStrToBinary("YWJjAGQ=", v);
    EXPECT_EQ(v.Type(), VT_ARRAY | VT_UI1);
    EXPECT_EQ(v.LowBound(1), 0);
    EXPECT_EQ(v.HighBound(1), 4);
    EXPECT_EQ(ArrayBytes(v), bytes);
    XStrToBinary("", v);
    EXPECT_EQ(v.Type(), VT_ARRAY | VT_UI1);
    EXPECT_EQ(v.ElementCount(), 0u);
    EXPECT_EQ(v.HighBound(1), -1);

    // A non-zero lower bound: the bytes of the first dimension are taken as they are.
    const rtl::ArrayBound bound{5, 7};
    Variant shifted = Variant::CreateArray(VT_UI1, {bound});
    std::memcpy(shifted.RawData(), "xyz", 3);
    EXPECT_EQ(BinaryToXStr(shifted), "eHl6");
}

TEST(XStrUtils, BinaryOfValuesWithoutBytesIsRefused) {
    EXPECT_THROW(BinaryToXStr(Variant("abc")), rtl::Exception);
    Variant strings = Variant::CreateArray(VT_BSTR, {rtl::ArrayBound{0, 1}});
    EXPECT_THROW(BinaryToXStr(strings), rtl::Exception);
    Variant v = 5;
    EXPECT_THROW(XStrToBinary("YQ", v), rtl::Exception);
    EXPECT_EQ(v.ToInt32(), 5);  // nothing half-written
}

TEST(XStrUtils, TypeNames) {
    const std::pair<const char*, VARTYPE> expected[] = {
        {"boolean", 11}, {"uint8", 17}, {"int16", 2},    {"int32", 3}, {"single", 4}, {"double", 5},
        {"currency", 6}, {"datetime", 7}, {"char", 8}, {"string", 8}, {"text", 8},  {"binary", 0x2011}};
    ASSERT_EQ(XStrTypeCount, 12);
    for (int i = 0; i < XStrTypeCount; ++i) {
        EXPECT_STREQ(XStrTypeNames[i].name, expected[i].first);
        EXPECT_EQ(XStrTypeNames[i].type, expected[i].second) << expected[i].first;
    }
}
