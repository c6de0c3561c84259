/*
 * Pins three groups of string helpers with tables of cases: a search for the last occurrence that
 * counts from 1, a split at the first or last separator, and the conversion of upper-case
 * hexadecimal text to bytes. The split and hex tests fill their outputs with marker values before
 * each call, so a row shows what was written as well as what was returned.
 */
#include "ovlib/AStrUtils.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ovlib;

// Positions count from 1, and 0 means not found: the last "ab" in "abcab" starts at offset 3,
// which gives 4. Matches may overlap, so "aa" in "aaaa" gives 3. An empty sub is never found.
TEST(LastPos, FindsTheLastOccurrence) {
    struct Case {
        const char* sub;
        const char* s;
        int expected;
    } cases[] = {{"ab", "abcab", 4}, {"", "abc", 0},     {"abcd", "abc", 0}, {"x", "abc", 0},
                 {"abc", "abc", 1},  {"aa", "aaaa", 3}, {"c", "abc", 3},    {"a", "", 0}};
    for (const Case& c : cases) EXPECT_EQ(LastPos(c.sub, c.s), c.expected) << c.sub << " in " << c.s;
}

TEST(SplitAt, SplitsAtTheFirstOrLastSeparator) {
    struct Case {
        const char* s;
        const char* sep;
        bool fromEnd;
        bool result;
        const char* head;
        const char* tail;
    } cases[] = {
        {"a/b/c", "/", true, true, "a/b", "c"},
        {"a/b/c", "/", false, true, "a", "b/c"},
        {"abc", "/", false, false, "abc", ""},
        {"abc", "/", true, false, "abc", ""},
        {"abc", "", false, false, "abc", ""},
        {"abc", "", true, false, "abc", ""},
        {"a::b::c", "::", true, true, "a::b", "c"},
        {"/a", "/", false, true, "", "a"},
        {"a/", "/", true, true, "a", ""},
        {"", "/", false, false, "", ""},
    };
    for (const Case& c : cases) {
        // Both outputs start as "old" because a split that returns false must still set them: head
        // gets the whole text and tail becomes empty.
        std::string head = "old", tail = "old";
        EXPECT_EQ(SplitAt(c.s, head, tail, c.sep, c.fromEnd), c.result) << c.s;
        EXPECT_EQ(head, c.head) << c.s;
        EXPECT_EQ(tail, c.tail) << c.s;
    }
}

// The source may be the same object as either output. Storing one part before the other is taken
// would destroy the text still to be read.
TEST(SplitAt, TheTextMayBeTheHeadOrTheTail) {
    std::string text = "dir\\file", tail;
    EXPECT_TRUE(SplitAt(text, text, tail, "\\", true));
    EXPECT_EQ(text, "dir");
    EXPECT_EQ(tail, "file");
    std::string head, text2 = "x=y";
    EXPECT_TRUE(SplitAt(text2, head, text2, "=", false));
    EXPECT_EQ(head, "x");
    EXPECT_EQ(text2, "y");
}

TEST(HexDigit, OnlyUpperCaseDigits) {
    const std::string digits = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        bool ok = false;
        EXPECT_EQ(HexDigit(digits[i], ok), i);
        EXPECT_TRUE(ok);
    }
    for (char c : {'a', 'f', 'G', ' ', '\0', 'x'}) {
        // The flag starts true here and false in the loop above, so the call has to set it both
        // ways.
        bool ok = true;
        EXPECT_EQ(HexDigit(c, ok), -1) << int(c);
        EXPECT_FALSE(ok) << int(c);
    }
}

TEST(HexToBin, ConvertsPairsAndRefusesBadInput) {
    struct Case {
        const char* hex;
        int bufSize;
        bool result;
        std::vector<uint8_t> expected;  // the whole 4-byte buffer, prefilled with 0xEE
    } cases[] = {
        {"0A1F", 4, true, {0x0A, 0x1F, 0xEE, 0xEE}},
        {"", 0, true, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"FF00", 2, true, {0xFF, 0x00, 0xEE, 0xEE}},
        {"ABC", 4, false, {0xEE, 0xEE, 0xEE, 0xEE}},   // odd length
        {"0A0B", 1, false, {0xEE, 0xEE, 0xEE, 0xEE}},  // short buffer: nothing written
        {"0a", 4, false, {0xEE, 0xEE, 0xEE, 0xEE}},    // lower case
    };
    for (const Case& c : cases) {
        // The buffer is 4 bytes long whatever bufSize says, so a write beyond bufSize shows up as
        // a lost 0xEE.
        std::vector<uint8_t> buffer(4, 0xEE);
        EXPECT_EQ(HexToBin(buffer.data(), c.bufSize, c.hex), c.result) << c.hex;
        EXPECT_EQ(buffer, c.expected) << c.hex;
    }
    uint8_t buffer[4] = {};
    EXPECT_FALSE(HexToBin(buffer, 4, "01G2"));
    EXPECT_EQ(HexLength("0A1F"), 2);
    // The length is half the text rounded down, so 3 digits give 1 even though HexToBin refuses
    // that text.
    EXPECT_EQ(HexLength("ABC"), 1);
    EXPECT_EQ(HexLength(""), 0);
}
