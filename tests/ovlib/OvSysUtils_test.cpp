#include "ovlib/OvSysUtils.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <functional>
#include <vector>

#include "rtl/Exceptions.h"
#include "support/TestUtils.h"

using namespace ovlib;

namespace {

using testing_support::TempFolder;


bool IsDirectory(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string Upper(std::string s) {
    CharUpperBuffA(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

}  // namespace

TEST(StringBuilder, CapacityGrowsByTheRuleOfTheNeededSize) {
    struct Case {
        size_t appended;
        size_t capacity;
    } cases[] = {{1, 5}, {5, 9}, {8, 12}, {9, 25}, {20, 36}, {64, 80}, {65, 81}, {100, 125}};
    for (const Case& c : cases) {
        TStringBuilder b;
        b.Append(std::string(c.appended, 'x'));
        EXPECT_EQ(b.Buffer.size(), c.capacity) << c.appended;
        EXPECT_EQ(b.Length, static_cast<int32_t>(c.appended));
        EXPECT_EQ(b.ToString(), std::string(c.appended, 'x'));
    }
}

TEST(StringBuilder, GrowsOnlyWhenTheCapacityIsShort) {
    TStringBuilder b;
    b.Append("abc");  // needs 3: capacity 7
    b.Append("defg");  // needs 7: fits
    EXPECT_EQ(b.Buffer.size(), 7u);
    b.Append("h");  // needs 8: 8 + 4
    EXPECT_EQ(b.Buffer.size(), 12u);
    EXPECT_EQ(b.ToString(), "abcdefgh");
}

TEST(StringBuilder, InsertClampsThePositionToTheText) {
    struct Case {
        int32_t pos;
        const char* expected;
    } cases[] = {{-5, "xabc"}, {0, "xabc"}, {1, "xabc"}, {2, "axbc"}, {3, "abxc"},
                 {4, "abcx"}, {5, "abcx"}, {100, "abcx"}};
    for (const Case& c : cases) {
        TStringBuilder b;
        b.Append("abc");
        b.Insert(c.pos, "x");
        EXPECT_EQ(b.ToString(), c.expected) << c.pos;
        EXPECT_EQ(b.Length, 4);
    }
}

TEST(StringBuilder, InsertOfLongTextInTheMiddleKeepsBothEnds) {
    TStringBuilder b;
    b.Append("<>");
    b.Insert(2, std::string(70, 'm'));
    EXPECT_EQ(b.ToString(), "<" + std::string(70, 'm') + ">");
    EXPECT_EQ(b.Buffer.size(), 90u);  // 72 + 72 div 4
}

TEST(StringBuilder, EmptyInsertAndClear) {
    TStringBuilder b;
    b.Insert(1, "");
    EXPECT_EQ(b.Buffer.size(), 0u);
    EXPECT_EQ(b.ToString(), "");
    b.Append("abc");
    b.Clear();
    EXPECT_EQ(b.Length, 0);
    EXPECT_EQ(b.Buffer.size(), 0u);
    EXPECT_EQ(b.ToString(), "");
    b.Append("z");
    EXPECT_EQ(b.ToString(), "z");
}

TEST(StringList, ClearObjectsFreesTheLastFirst) {
    struct Tracked : TObject {
        std::vector<int>* log;
        int id;
        Tracked(std::vector<int>* l, int i) : log(l), id(i) {}
        ~Tracked() override { log->push_back(id); }
    };
    std::vector<int> freed;
    auto* list = new TStringList;
    list->Add("a", new Tracked(&freed, 1));
    list->Add("b");  // an item without object
    list->Add("c", new Tracked(&freed, 3));
    ClearStringListObjects(list);
    EXPECT_EQ(freed, (std::vector<int>{3, 1}));
    EXPECT_EQ(list->Count(), 0);
    list->Add("d", new Tracked(&freed, 4));
    FreeStringListAndObjects(list);
    EXPECT_EQ(freed, (std::vector<int>{3, 1, 4}));
    ClearStringListObjects(nullptr);
    FreeStringListAndObjects(nullptr);
}

TEST(StringList, FindIgnoresCaseAndGivesTheInsertionPlace) {
    TStringList list;
    for (const char* s : {"Alpha", "delta", "Gamma"}) list.Add(s);
    struct Case {
        const char* text;
        bool found;
        int index;
    } cases[] = {{"alpha", true, 0}, {"DELTA", true, 1}, {"gamma", true, 2},
                 {"Beta", false, 1}, {"Aa", false, 0},   {"zeta", false, 3}};
    for (const Case& c : cases) {
        int index = -1;
        EXPECT_EQ(list.Find(c.text, index), c.found) << c.text;
        EXPECT_EQ(index, c.index) << c.text;
    }
    EXPECT_EQ(CompareText("ЯЁ", "яё"), 0);
    list.Insert(1, "Beta");
    EXPECT_EQ(list.Strings(1), "Beta");
    EXPECT_THROW(list.Insert(5, "x"), rtl::Exception);
    EXPECT_THROW(list.Delete(4), rtl::Exception);
    EXPECT_THROW(list.Delete(-1), rtl::Exception);
    EXPECT_EQ(list.Count(), 4);
}

TEST(StringList, EveryAccessOutsideTheItemsRaisesTheListIndexError) {
    TStringList list;
    list.Add("a");
    list.Add("b");
    struct Case {
        const char* what;
        std::function<void()> access;
        const char* message;
    } cases[] = {
        {"Strings(2)", [&] { list.Strings(2); }, "List index out of bounds (2)"},
        {"Strings(-1)", [&] { list.Strings(-1); }, "List index out of bounds (-1)"},
        {"Objects(2)", [&] { list.Objects(2); }, "List index out of bounds (2)"},
        {"Objects(-1)", [&] { list.Objects(-1); }, "List index out of bounds (-1)"},
        {"Delete(2)", [&] { list.Delete(2); }, "List index out of bounds (2)"},
        {"Insert(3)", [&] { list.Insert(3, "x"); }, "List index out of bounds (3)"},
        {"Insert(-1)", [&] { list.Insert(-1, "x"); }, "List index out of bounds (-1)"},
    };
    for (const Case& c : cases) {
        try {
            c.access();
            ADD_FAILURE() << c.what;
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
        }
    }
    list.Insert(2, "c");  // at the end
    EXPECT_EQ(list.Strings(2), "c");
    EXPECT_EQ(list.Count(), 3);
}

TEST(ExpandEnvironment, ExpandsWhatFitsAndKeepsTheRest) {
    SetEnvironmentVariableA("OV_EXPAND_TEST", "value");
    // A variable whose expansion is exactly the limit long, and one character more.
    SetEnvironmentVariableA("OV_EXPAND_259", std::string(259, 'a').c_str());
    SetEnvironmentVariableA("OV_EXPAND_260", std::string(260, 'a').c_str());
    struct Case {
        const char* input;
        std::string expected;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"x%OV_EXPAND_TEST%y", "xvaluey"},
        {"%OV_EXPAND_TEST%\\%OV_EXPAND_TEST%", "value\\value"},
        {"%OV_EXPAND_259%", std::string(259, 'a')},
        {"%OV_EXPAND_260%", "%OV_EXPAND_260%"},
        {"%OV_EXPAND_259%b", "%OV_EXPAND_259%b"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandEnvironment(c.input), c.expected) << c.input;
}

TEST(ForceDirectories, CreatesMissingParentsInOrder) {
    TempFolder temp;
    const std::string a = temp.Path() + "\\a";
    ASSERT_TRUE(CreateDirectoryA(a.c_str(), nullptr));
    EXPECT_TRUE(ForceDirectories(a));  // present: nothing to do
    EXPECT_TRUE(ForceDirectories(a + "\\b\\c"));
    EXPECT_TRUE(IsDirectory(a + "\\b"));
    EXPECT_TRUE(IsDirectory(a + "\\b\\c"));
    EXPECT_TRUE(ForceDirectories(a + "\\d\\e\\"));  // a trailing backslash
    EXPECT_TRUE(IsDirectory(a + "\\d\\e"));
}

TEST(ForceDirectories, AFileInTheWayGivesFalse) {
    TempFolder temp;
    const std::string file = temp.Path() + "\\file";
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_FALSE(ForceDirectories(file));
    EXPECT_FALSE(ForceDirectories(file + "\\sub\\deeper"));
    EXPECT_FALSE(IsDirectory(file + "\\sub"));
}

TEST(ForceDirectories, AWalkWithoutExistingAncestorFailsTheAssertion) {
    DWORD drives = GetLogicalDrives();
    char letter = 0;
    for (char c = 'Y'; c > 'D' && !letter; --c)
        if (!(drives & (1u << (c - 'A')))) letter = c;
    ASSERT_NE(letter, 0);
    const std::string missingDrive = std::string(1, letter) + ":\\x\\y";
    for (const std::string& path : {missingDrive, std::string("ov_missing_relative_folder\\sub")}) {
        try {
            ForceDirectories(path);
            ADD_FAILURE() << path;
        } catch (const rtl::EAssertionFailed& e) {
            EXPECT_EQ(e.Message().rfind("circular recursive call (OvSysUtils.cpp, line ", 0), 0u) << e.Message();
        }
    }
    EXPECT_FALSE(IsDirectory("ov_missing_relative_folder"));
}

TEST(GetSpecialFolderPath, ApplicationDataFoldersAsTheSystemReportsThem) {
    std::string common, user;
    ASSERT_TRUE(GetSpecialFolderPath(CSIDL_COMMON_APPDATA, common));
    EXPECT_EQ(Upper(common), "C:\\PROGRAMDATA\\");
    ASSERT_TRUE(GetSpecialFolderPath(CSIDL_APPDATA, user));
    ASSERT_GT(user.size(), 3u);
    EXPECT_EQ(user.back(), '\\');
    EXPECT_NE(Upper(user), Upper(common));
    EXPECT_TRUE(IsDirectory(user));
}

TEST(GetSpecialFolderPath, AFolderWithoutPathGivesFalseAndEmptyText) {
    // An unknown number, and a virtual folder that has no file-system path.
    for (int folder : {0x7F, CSIDL_CONTROLS}) {
        std::string path = "stale";
        EXPECT_FALSE(GetSpecialFolderPath(folder, path)) << folder;
        EXPECT_EQ(path, "") << folder;
    }
}

TEST(GetSpecialFolderPath, OnlyARealAnswerOfTheFirstLibraryWithTheCallCounts) {
    const std::string standIn = testing_support::ExeFolder() + "src\\admin\\ShellFolderStandIn.dll";
    ASSERT_NE(GetFileAttributesA(standIn.c_str()), INVALID_FILE_ATTRIBUTES) << standIn;
    struct Case {
        const char* library;
        std::string fallback;
        int folder;
        bool result;
        const char* path;
    } cases[] = {
        // The fallback is asked when the first library is missing or lacks the call.
        {"ov_no_such_shell.dll", standIn, 0x23, true, "C:\\StandIn\\Common\\"},
        {"kernel32.dll", standIn, 0x23, true, "C:\\StandIn\\Common\\"},
        {"ov_no_such_shell.dll", "ov_no_such_folder.dll", 0x23, false, ""},
        // Once the first library has the call, its answer stands, even a refusal.
        {standIn.c_str(), "Shell32.dll", 0x23, true, "C:\\StandIn\\Common\\"},
        {standIn.c_str(), "Shell32.dll", CSIDL_APPDATA, false, ""},
        {"Shell32.dll", standIn, CSIDL_CONTROLS, false, ""},
        // Anything but success with a path is no folder, whatever the buffer holds.
        {standIn.c_str(), "", 0x05, false, ""},
        {standIn.c_str(), "", 0x06, false, ""},
        {standIn.c_str(), "", 0x7F, false, ""},
    };
    for (const Case& c : cases) {
        std::string path = "stale";
        EXPECT_EQ(GetSpecialFolderPathFrom(c.library, c.fallback.c_str(), c.folder, path), c.result)
            << c.library << " / " << c.fallback << " " << c.folder;
        EXPECT_EQ(path, c.path) << c.library << " / " << c.fallback << " " << c.folder;
    }
}
