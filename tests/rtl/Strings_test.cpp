#include "rtl/Strings.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>

#include "rtl/Exceptions.h"

namespace {

TEST(Strings, BenchRunsInTheRussianCodePage) {
    // Every Russian text of the library is Windows-1251; the bench must be too.
    EXPECT_EQ(1251u, GetACP());
    EXPECT_EQ(std::wstring(L"\x0410\x044F"), rtl::ToWide("\xC0\xFF"));
    EXPECT_EQ(std::string("\xC0\xFF"), rtl::FromWide(L"\x0410\x044F"));
}

TEST(Strings, TrimDropsBlanksAndControlsOnly) {
    struct Case {
        std::string_view text, trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {" Yes ", "Yes"},
        {"a b", "a b"},
        {std::string_view("\0x\x01", 3), "x"},
        // Letters and the no-break space of 1251 are not blanks.
        {"\xA0\xDF\xB8\xA0", "\xA0\xDF\xB8\xA0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.trimmed, rtl::Trim(c.text)) << c.text;
}

// Every start alignment, every place of the character (and none), neighbours
// that differ from it by one bit or one step, as the plain search finds it.
TEST(Strings, FindCharFindsTheFirstAsTheByteSearchDoes) {
    const char sought[] = {'\0', ';', '\x80', '\xFF', '\x01'};
    for (char c : sought) {
        const auto b = static_cast<unsigned char>(c);
        const char fillers[] = {static_cast<char>(b ^ 0x80), static_cast<char>(b ^ 0x01), static_cast<char>(b + 1),
                                static_cast<char>(b - 1), '\0', '\x80'};
        std::string buffer(48, 'x');
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = fillers[i % std::size(fillers)];
        for (char& f : buffer)
            if (f == c) f = 'x';
        for (size_t start = 0; start < 8; ++start) {
            for (size_t at = start; at <= buffer.size(); ++at) {
                std::string text = buffer;
                if (at < text.size()) text[at] = c;
                if (at + 5 < text.size()) text[at + 5] = c;  // a later one is not the first
                const std::string_view view = std::string_view(text).substr(start);
                ASSERT_EQ(rtl::FindChar(view, c), view.find(c))
                    << "char " << static_cast<int>(b) << ", start " << start << ", at " << at;
            }
        }
    }
    EXPECT_EQ(rtl::FindChar({}, ';'), std::string_view::npos);
}

TEST(Strings, AnsiUpperCaseFollowsTheCodePage) {
    // "яё" has upper-case forms in 1251 only; bytes of no letter stay.
    EXPECT_EQ(std::string("\xDF\xA8 ABC %1="), rtl::AnsiUpperCase("\xFF\xB8 abc %1="));
    EXPECT_EQ(std::string(), rtl::AnsiUpperCase(""));
    EXPECT_EQ(std::string("A\0B", 3), rtl::AnsiUpperCase(std::string("a\0b", 3)));
}

TEST(Strings, StrToInt) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } const cases[] = {
        {"3060", true, 3060},      {"-2147483648", true, INT32_MIN}, {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},  {"", false, 0},                   {"12a", false, 0},
        {"$FF", true, 255},        {"0x10", true, 16},               {" 7", true, 7},
        {"99999999999", false, 0}, {"-", false, 0},
    };
    for (const auto& c : cases) {
        int32_t v = -1;
        EXPECT_EQ(c.ok, rtl::TryStrToInt(c.text, v)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
    try {
        rtl::StrToInt("65536x");
        FAIL();
    } catch (const rtl::EConvertError& e) {
        EXPECT_EQ("'65536x' is not a valid integer value", e.Message());
    }
}

}  // namespace
