#include "admin/SetupUtils.h"

#include <gtest/gtest.h>
#include <msiquery.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Handles.h"
#include "support/LocalInstall.h"
#include "support/MsiSession.h"
#include "support/TestUtils.h"

namespace {

using namespace admin;
using testing_support::UiCapture;

// Built by wixl from fixtures/SetupUtilsTest.wxs, beside the test executable.
constexpr char kPackage[] = "SetupUtilsTest.msi";

// An installer session on the test package.
class SetupUtilsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session_.Opened()); }
    MSIHANDLE Install() const { return session_.Handle(); }
    void Set(const std::string& name, const std::string& value) { session_.Set(name, value); }

    // Held while the package is open: an open package leaves its copies in the
    // installer's and the temporary folder, which the msiexec tests compare
    // before and after their runs under the same lock.
    testing_support::LocalInstall install_;
    testing_support::MsiSession session_{kPackage};
};

// 100 KB of text in the ANSI code page, Russian letters included, no blank at either end.
std::string LongValue() {
    const std::string piece = "Параметр=значение;Param=value;";
    std::string value;
    while (value.size() < 100 * 1024) value += piece;
    return value;
}

TEST_F(SetupUtilsTest, ValuesAreReadWhole) {
    const std::string values[] = {"x", "Я", "a b", LongValue()};
    for (const auto& value : values) {
        Set("OrvellaTestValue", value);
        std::string read = GetMsiProperty(Install(), "OrvellaTestValue");
        EXPECT_EQ(read.size(), value.size());
        EXPECT_TRUE(read == value) << "a value of " << value.size() << " bytes";
    }
}

TEST_F(SetupUtilsTest, BlanksAndControlCharactersAreTrimmed) {
    struct Case {
        const char* value;
        const char* read;
    } cases[] = {
        {" Yes ", "Yes"},
        {"\t\r\nYes\r\n", "Yes"},
        {"  a  b  ", "a  b"},
        {" яЯ\xA0 ", "яЯ\xA0"},  // letters and the no-break space of the upper half stay
        {"   ", ""},
    };
    for (const auto& c : cases) {
        Set("OrvellaTestValue", c.value);
        EXPECT_EQ(GetMsiProperty(Install(), "OrvellaTestValue"), c.read) << "[" << c.value << "]";
    }
    EXPECT_EQ(GetMsiProperty(Install(), "SpacedAnswer"), "Yes");  // from the package's own table
}

TEST_F(SetupUtilsTest, DefaultStandsForAnEmptyValue) {
    EXPECT_EQ(GetMsiProperty(Install(), "OrvellaAbsent"), "");
    EXPECT_EQ(GetMsiPropertyDef(Install(), "OrvellaAbsent", "3060"), "3060");
    Set("OrvellaBlank", " \t ");
    EXPECT_EQ(GetMsiPropertyDef(Install(), "OrvellaBlank", "3060"), "3060");
    Set("OrvellaPort", " 4000 ");
    EXPECT_EQ(GetMsiPropertyDef(Install(), "OrvellaPort", "3060"), "4000");
}

TEST_F(SetupUtilsTest, CustomActionDataOrTheDefault) {
    EXPECT_EQ(GetCustomActionData(Install(), ""), "");
    EXPECT_EQ(GetCustomActionData(Install(), "Requests.xml"), "Requests.xml");
    Set("CustomActionData", " Requests.xml;Server=srv;Port=4000 ");
    EXPECT_EQ(GetCustomActionData(Install(), "other.xml"), "Requests.xml;Server=srv;Port=4000");
}

TEST_F(SetupUtilsTest, SetPropertyIsSeenByTheInstaller) {
    SetMsiProperty(Install(), "OrvellaLocalServerAvailable", "Yes");
    char buffer[16] = {};
    DWORD size = sizeof buffer;
    ASSERT_EQ(MsiGetPropertyA(Install(), "OrvellaLocalServerAvailable", buffer, &size),
              static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(std::string(buffer, size), "Yes");
    SetMsiProperty(Install(), "OrvellaLocalServerAvailable", "");
    EXPECT_EQ(GetMsiPropertyDef(Install(), "OrvellaLocalServerAvailable", "(gone)"), "(gone)");
}

// Copied or in place, the same text.
TEST(CutAtNull, TextBeforeTheFirstNul) {
    using namespace std::string_literals;
    struct Case {
        std::string s, cut;
    } cases[] = {
        {""s, ""s}, {"a"s, "a"s}, {"a;b;"s, "a;b;"s}, {"a\0b"s, "a"s}, {"\0b"s, ""s}, {"ab\0"s, "ab"s}, {"a\0b\0c"s, "a"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing_support::Hex(c.s));
        EXPECT_EQ(CutAtNull(c.s), c.cut);
        std::string inPlace = c.s;
        TruncateAtNull(inPlace);
        EXPECT_EQ(inPlace, c.cut);
    }
}

TEST_F(SetupUtilsTest, ErrorReachesTheInstallerFormatted) {
    struct Case {
        const char* action;
        const char* message;  // of an exception of the library, then of another
        const char* shown;
    } cases[] = {
        {"MSIRegisterLocalServerDbs", "Ошибка сервера:\r\nнет базы", "Action: MSIRegisterLocalServerDbs\r\nОшибка сервера:\r\nнет базы"},
        {"MSIChangeDbIDs", "[ProductName]: no generator", "Action: MSIChangeDbIDs\r\nOrvella Helpers Test: no generator"},
        {"MSISetClientLogon", "", "Action: MSISetClientLogon\r\n"},
        {"MSIDisableDbLog", "step [1]", "Action: MSIDisableDbLog\r\nstep 1"},  // field 1 holds 1
    };
    for (const auto& c : cases) {
        for (bool ours : {true, false}) {
            UiCapture ui;
            UINT result = ours ? ReportMsiError(Install(), c.action, rtl::Exception(c.message), 0xFFFFFFFF)
                               : ReportMsiError(Install(), c.action, std::runtime_error(c.message), 7);
            EXPECT_EQ(result, ours ? 0xFFFFFFFFu : 7u);
            auto errors = ui.Errors();
            ASSERT_EQ(errors.size(), 1u) << c.action;
            EXPECT_EQ(errors[0].type, static_cast<UINT>(INSTALLMESSAGE_ERROR));  // no button or icon flags
            EXPECT_EQ(errors[0].text, c.shown);
            EXPECT_EQ(errors[0].fields, 2u);
            EXPECT_EQ(errors[0].field1, 1);
        }
    }
}

// A handle that is not an installer session (none, a record, one never issued)
// reads as empty, and setting or reporting through it is ignored.
TEST(SetupUtilsBadHandle, ReadsEmptyAndIgnoresTheRest) {
    rtl::unique_msihandle record(MsiCreateRecord(1));
    ASSERT_TRUE(record);
    const MSIHANDLE handles[] = {0, record.get(), 0x7FFFFFF0};
    for (MSIHANDLE h : handles) {
        UiCapture ui;
        EXPECT_EQ(GetMsiProperty(h, "ProductName"), "") << h;
        EXPECT_EQ(GetMsiPropertyDef(h, "ProductName", "def"), "def") << h;
        EXPECT_EQ(GetCustomActionData(h, "Requests.xml"), "Requests.xml") << h;
        SetMsiProperty(h, "OrvellaLocalServerAvailable", "Yes");
        EXPECT_EQ(ReportMsiError(h, "MSIChangeDbIDs", rtl::Exception("lost"), 0xFFFFFFFF), 0xFFFFFFFFu) << h;
        EXPECT_TRUE(ui.Errors().empty()) << h;
    }
}

TEST(UniqueMsiHandle, ClosesItsHandle) {
    MSIHANDLE h;
    {
        rtl::unique_msihandle record(MsiCreateRecord(1));
        h = record.get();
        ASSERT_EQ(MsiRecordSetInteger(h, 1, 5), static_cast<UINT>(ERROR_SUCCESS));
    }
    EXPECT_EQ(MsiRecordSetInteger(h, 1, 5), static_cast<UINT>(ERROR_INVALID_HANDLE));
}

}  // namespace
