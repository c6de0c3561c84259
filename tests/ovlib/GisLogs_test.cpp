/*
 * Tests a log that opens its file for its lines and swallows write failures, together with the
 * pair of process logs named after the running program. The file tests write through TLogFile into
 * a temporary folder, read the bytes back and let Messages check the shape of each line before
 * comparing the texts. The process logs exist only between InitializeLogs and FinalizeLogs, and
 * outside that span their accessors return null.
 */
#include "ovlib/GisLogs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "ovlib/OvSysUtils.h"
#include "support/TestUtils.h"

using namespace ovlib;

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempFolder;

// A file or a folder.
bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Today() {
    char buffer[128];
    // With no date passed, the system formats the current local date. The returned length counts
    // the closing zero, hence n - 1 below.
    int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, buffer, sizeof buffer);
    return std::string(buffer, n - 1);
}

// The lines of a log, each checked for its shape: date, TAB, time, TAB, message, CR LF.
std::vector<std::string> Messages(const std::string& content) {
    // Only the first two tabs separate fields, so a message may hold tabs itself: "third\tpart"
    // comes back whole. A malformed line records a failure and ends the loop, leaving the messages
    // read so far.
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "line without CR LF";
        if (end == std::string::npos) break;
        std::string line = content.substr(start, end - start);
        size_t tab1 = line.find('\t');
        // Without a first tab the second search is skipped, because npos + 1 wraps to 0 and would
        // search the line from its start again.
        size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        EXPECT_NE(tab2, std::string::npos) << line;
        if (tab2 == std::string::npos) break;
        EXPECT_EQ(line.substr(0, tab1), Today()) << line;
        EXPECT_GT(tab2 - tab1, 1u) << "no time: " << line;
        messages.push_back(line.substr(tab2 + 1));
        start = end + 2;
    }
    return messages;
}

}  // namespace

TEST(TLogFile, WritesLinesAndAppends) {
    TempFolder folder;
    const std::string path = folder.File("work.log");
    TLogFile log(path);
    EXPECT_TRUE(log.Active());
    EXPECT_FALSE(PathExists(path));  // a log appears with its first line
    log.Write("first");
    EXPECT_EQ(Messages(ReadFileBytes(path)), (std::vector<std::string>{"first"}));
    log.WriteFmt("ProgConfig: %s (%d)", "Ошибка", 3);
    // Shows that this format really raises on its own, so the next call proves that WriteFmt keeps
    // the exception in. Its line is missing from the expected list.
    ASSERT_ANY_THROW(rtl::Format("%d", "does not fit"));
    log.WriteFmt("%d", "does not fit");  // lost, never raised
    log.Write("");
    // The first log is still alive, so both objects use one path; the second must append after the
    // three lines already there.
    TLogFile again(path);
    again.Write("third\tpart");
    EXPECT_EQ(Messages(ReadFileBytes(path)), (std::vector<std::string>{"first", "ProgConfig: Ошибка (3)", "", "third\tpart"}));
}

TEST(TLogFile, AnInactiveLogWritesNothing) {
    TempFolder folder;
    TLogFile unnamed("");
    // A log is active only when it has a name and Enabled is set; here the name is missing, and
    // below Enabled is off.
    EXPECT_FALSE(unnamed.Active());
    EXPECT_TRUE(unnamed.Enabled);
    unnamed.Write("x");
    // The argument does not fit the format, but an inactive log returns without an exception and
    // writes nothing.
    unnamed.WriteFmt("%d", "not even formatted");  // would not fit its argument
    const std::string path = folder.File("disabled.log");
    TLogFile disabled(path);
    disabled.Enabled = false;
    EXPECT_FALSE(disabled.Active());
    disabled.Write("x");
    disabled.WriteFmt("%d", "not even formatted");
    EXPECT_FALSE(PathExists(path));
}

TEST(TLogFile, TheNameIsExpandedForTheFileOnly) {
    TempFolder folder;
    const std::string path = folder.File("env.log");
    SetEnvironmentVariableA("OV_LOG_TEST_DIR", folder.Path().c_str());
    TLogFile log("%OV_LOG_TEST_DIR%\\env.log");
    // FileName gives the text back as it was set, with the variable in it; only FilePath shows the
    // expanded form.
    EXPECT_EQ(log.FileName(), "%OV_LOG_TEST_DIR%\\env.log");
    EXPECT_EQ(log.FilePath(), path);
    log.Write("expanded");
    EXPECT_EQ(Messages(ReadFileBytes(path)), (std::vector<std::string>{"expanded"}));
    log.SetFileName("");
    EXPECT_FALSE(log.Active());
    EXPECT_EQ(log.FilePath(), "");
}

TEST(TLogFile, AnUnwritableFileLosesTheLineSilently) {
    TempFolder folder;
    // The folder does not exist, and a write must not create it either.
    const std::string missing = folder.Path() + "\\no such folder\\x.log";
    TLogFile log(missing);
    log.Write("lost");
    EXPECT_FALSE(PathExists(missing));
    EXPECT_FALSE(PathExists(folder.Path() + "\\no such folder"));

    // A file another program holds without sharing.
    const std::string locked = folder.File("locked.log");
    // Share mode 0 makes other attempts to open the file fail until the handle is closed.
    // CREATE_NEW leaves it empty, so any byte found later would come from the log.
    HANDLE h = CreateFileA(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    TLogFile lockedLog(locked);
    lockedLog.Write("lost too");
    CloseHandle(h);
    EXPECT_EQ(ReadFileBytes(locked), "");
    // The same object writes again once the file is free: a lost line does not switch the log off.
    lockedLog.Write("kept");
    EXPECT_EQ(Messages(ReadFileBytes(locked)), (std::vector<std::string>{"kept"}));
}

TEST(GisLogs, TheProcessLogsAreNamedAfterTheHostProgram) {
    std::string exe(MAX_PATH, '\0');
    // The returned length leaves out the closing zero, so the resize cuts the buffer to exactly
    // the path.
    exe.resize(GetModuleFileNameA(nullptr, exe.data(), MAX_PATH));
    const std::string base = exe.substr(0, exe.rfind('.'));
    // Holds only if no earlier test in this process has left the logs initialized.
    EXPECT_EQ(ErrorLog(), nullptr);
    InitializeLogs();
    ASSERT_NE(ErrorLog(), nullptr);
    ASSERT_NE(WorkLog(), nullptr);
    EXPECT_EQ(ErrorLog()->FileName(), base + ".Err");
    EXPECT_EQ(WorkLog()->FileName(), base + ".Wrk");
    EXPECT_EQ(ProfileFileName(), base + ".prof");
    EXPECT_TRUE(ErrorLog()->Active());
    FinalizeLogs();
    EXPECT_EQ(ErrorLog(), nullptr);
    EXPECT_EQ(WorkLog(), nullptr);
    EXPECT_EQ(ProfileFileName(), "");
    // Creating and destroying the logs without writing a line leaves no file behind.
    EXPECT_FALSE(PathExists(base + ".Err"));
}

// A dot in a folder name is not an extension, so "C:\\dir.d\\prog" gets ".Err" appended, and
// "x.tar.gz" loses only its ".gz".
TEST(GisLogs, ChangeFileExtReplacesOnlyTheLastNamesExtension) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {{"C:\\Tools\\Setup.exe", "C:\\Tools\\Setup.Err"},
                 {"C:\\Windows\\system32\\msiexec.exe", "C:\\Windows\\system32\\msiexec.Err"},
                 {"C:\\dir.d\\prog", "C:\\dir.d\\prog.Err"},
                 {"C:\\a\\x.tar.gz", "C:\\a\\x.tar.Err"},
                 {"setup", "setup.Err"},
                 {"", ".Err"}};
    for (const Case& c : cases) EXPECT_EQ(ChangeFileExt(c.path, ".Err"), c.expected) << c.path;
}
