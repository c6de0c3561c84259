#include "rtl/Format.h"

#include <gtest/gtest.h>

#include "rtl/Exceptions.h"

namespace {

struct FormatCase {
    std::string expected;
    std::string actual;
};

TEST(Format, Forms) {
    const FormatCase cases[] = {
        {"Windows Sockets Error:     3039", rtl::Format("Windows Sockets Error: %8x", 12345)},
        {"FFFFFFFF", rtl::Format("%X", -1)},
        {"-12|7", rtl::Format("%d|%u", -12, 7u)},
        {"a \"b\" 3", rtl::Format("%s \"%S\" %d", "a", std::string("b"), 3)},
        {"ab", rtl::Format("%.*s", 2, "abc")},
        {"x  |  x", rtl::Format("%-3s|%3s", "x", "x")},
        {"100%", rtl::Format("%d%%", 100)},
        {"007", rtl::Format("%.3d", 7)},
        {"Index \"5\" out of bounds [0, 3)", rtl::Format("Index \"%d\" out of bounds [%d, %d)", 5, 0, 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.actual);
}

TEST(Format, MismatchRaises) {
    EXPECT_THROW(rtl::Format("%d", "text"), rtl::Exception);
    EXPECT_THROW(rtl::Format("%s %s", "one"), rtl::Exception);
}

TEST(Format, SourcesAreWindows1251) {
    // "Ая" must reach the program as the Windows-1251 bytes C0 FF.
    EXPECT_EQ(std::string("\xC0\xFF"), std::string("Ая"));
}

TEST(Assertion, CarriesFileAndLine) {
    const int line = __LINE__ + 2;
    try {
        OV_ASSERT(false, "Assertion failure");
        FAIL();
    } catch (const rtl::EAssertionFailed& e) {
        EXPECT_EQ(rtl::Format("Assertion failure (Format_test.cpp, line %d)", line), e.Message());
    }
}

}  // namespace
